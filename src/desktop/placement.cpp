/*
 * Converts between a stored place for the mini window and a rectangle on the current desktop.
 * Going in, parsed text and the areas built from the platform's monitors meet in
 * place_mini_window, which picks an area, scales the offsets and clamps the result. Going out,
 * mini_position_on turns a window corner into offsets that serialize_mini_window_position writes
 * as text. Both directions take names from monitor_name, so a stored name can match an area again.
 */
#include "desktop/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/json.h"

namespace qc::desktop {

namespace {

// Nearest integer, halves away from zero, saturated to 32 bits; not a number becomes 0.
std::int32_t to_i32(double v) {
  // Must come first: NaN fails both range comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

// The first match wins. The pointer goes into `areas`, so it is valid only while that vector is
// unchanged.
const MonitorArea* named(const std::vector<MonitorArea>& areas, std::string_view name) {
  for (const auto& a : areas) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

}  // namespace

std::string monitor_name(const platform::MonitorInfo& monitor) {
  if (!monitor.name.empty()) return monitor.name;
  return std::to_string(monitor.x) + "," + std::to_string(monitor.y);
}

std::vector<MonitorArea> collect_monitor_areas(const std::vector<platform::MonitorInfo>& monitors) {
  std::vector<MonitorArea> out;
  out.reserve(monitors.size());
  for (const auto& m : monitors) {
    // A negative size becomes 0; converted directly, -1 would turn into 4294967295.
    out.push_back({monitor_name(m), m.scale, m.work_x, m.work_y, static_cast<std::uint32_t>(std::max(0, m.work_width)),
                   static_cast<std::uint32_t>(std::max(0, m.work_height))});
  }
  return out;
}

std::optional<MiniWindowPosition> parse_mini_window_position(std::string_view text) {
  Json value;
  try {
    value = Json::parse(text);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  auto monitor = value.find("monitor");
  auto dx = value.find("dx");
  auto dy = value.find("dy");
  if (monitor == value.end() || !monitor->is_string()) return std::nullopt;
  // Whole numbers pass too, so a `dx` of 5 is read as 5.0.
  if (dx == value.end() || !dx->is_number() || dy == value.end() || !dy->is_number()) return std::nullopt;
  return MiniWindowPosition{dx->get<double>(), dy->get<double>(), monitor->get<std::string>()};
}

std::string serialize_mini_window_position(const MiniWindowPosition& position) {
  Json j = Json::object();
  j["dx"] = position.dx;
  j["dy"] = position.dy;
  j["monitor"] = position.monitor;
  // With `replace`, a monitor name that is not valid UTF-8 gets replacement characters; the
  // default handler would throw.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<MiniPlacement> place_mini_window(const std::vector<MonitorArea>& areas,
                                               const std::optional<std::string>& primary_name,
                                               const std::optional<MiniWindowPosition>& saved) {
  if (areas.empty()) return std::nullopt;
  const MonitorArea* target = saved ? named(areas, saved->monitor) : nullptr;
  if (!target && primary_name) target = named(areas, *primary_name);
  if (!target) target = &areas.front();

  // Offsets, size and margin are all logical, so each is multiplied by this scale: at 1.25 the
  // window is 375 by 120 pixels.
  const double s = target->scale;
  const double X = target->x, Y = target->y, W = target->width, H = target->height;
  const double w = std::round(kMiniWidth * s);
  const double h = std::round(kMiniHeight * s);
  double x, y;
  if (saved) {
    // The offsets apply to the chosen area also when it is not the saved monitor.
    x = X + saved->dx * s;
    y = Y + saved->dy * s;
  } else {
    // Top right by default: a 1920 wide area at 0,0 with scale 1.25 gives x = 1920 - 375 - 20 =
    // 1525 and y = 20.
    x = X + W - w - kMiniMargin * s;
    y = Y + kMiniMargin * s;
  }
  // A window larger than the work area sits at its left or top edge.
  x = std::clamp(x, X, std::max(X, X + W - w));
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires.
  y = std::clamp(y, Y, std::max(Y, Y + H - h));

  MiniPlacement p;
  p.physical_x = to_i32(x);
  p.physical_y = to_i32(y);
  p.physical_width = to_i32(w);
  p.physical_height = to_i32(h);
  const MonitorArea* by_name = named(areas, target->name);
  const double logical_scale = by_name ? by_name->scale : 1.0;
  // Divided after rounding, so both forms describe the same corner: 1525 / 1.25 = 1220.
  p.logical_x = p.physical_x / logical_scale;
  p.logical_y = p.physical_y / logical_scale;
  return p;
}

MiniWindowPosition mini_position_on(const platform::MonitorInfo& monitor, int outer_x, int outer_y) {
  // The differences in 32-bit integers, as the window system reports them; the division in floating point.
  const std::int32_t ddx = static_cast<std::int32_t>(static_cast<std::int64_t>(outer_x) - monitor.work_x);
  // Subtracting in 64 bits keeps the difference itself from overflowing.
  const std::int32_t ddy = static_cast<std::int32_t>(static_cast<std::int64_t>(outer_y) - monitor.work_y);
  return {ddx / monitor.scale, ddy / monitor.scale, monitor_name(monitor)};
}

}  // namespace qc::desktop
