#pragma once
// Where the mini window opens: a pure function of the desktop's monitors and the saved place, so
// that every case of it is a table row in the tests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace qc::desktop {

inline constexpr int kMiniWidth = 300;
inline constexpr int kMiniHeight = 96;
inline constexpr int kMiniMargin = 16;  // logical pixels in from the work area's right and top

struct MonitorArea {
  std::string name;
  double scale = 1.0;
  std::int32_t x = 0, y = 0;  // work area, physical pixels
  std::uint32_t width = 0, height = 0;
};

// The saved place: offsets inside the monitor's work area in logical pixels, and its name.
struct MiniWindowPosition {
  double dx = 0, dy = 0;
  std::string monitor;
};

// A monitor's name, or "x,y" of its top-left corner for a monitor without one.
std::string monitor_name(const platform::MonitorInfo& monitor);
std::vector<MonitorArea> collect_monitor_areas(const std::vector<platform::MonitorInfo>& monitors);

// A saved place only when the text is a JSON object with a text `monitor` and numbers `dx`, `dy`.
std::optional<MiniWindowPosition> parse_mini_window_position(std::string_view text);
// {"dx":..,"dy":..,"monitor":".."}, compact, offsets as floating-point numbers.
std::string serialize_mini_window_position(const MiniWindowPosition& position);

struct MiniPlacement {
  std::int32_t physical_x = 0, physical_y = 0;
  std::int32_t physical_width = 0, physical_height = 0;
  double logical_x = 0, logical_y = 0;  // what the window builder is given
};

// None when no monitor is known (the window then opens wherever the desktop puts it).
std::optional<MiniPlacement> place_mini_window(const std::vector<MonitorArea>& areas,
                                               const std::optional<std::string>& primary_name,
                                               const std::optional<MiniWindowPosition>& saved);

// The offsets of a window's outer corner inside a monitor's work area, in logical pixels.
MiniWindowPosition mini_position_on(const platform::MonitorInfo& monitor, int outer_x, int outer_y);

}  // namespace qc::desktop
