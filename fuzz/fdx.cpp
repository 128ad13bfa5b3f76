// The Final Draft reader over arbitrary text, through scene units, scene ids and the JSON form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/utf8.h"
#include "readers/fdx.h"
#include "readers/fdx_units.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qc::readers;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto result = read_fdx_document(input);
  if (!result.ok()) {
    if (result.error().empty()) std::abort();
    return 0;
  }
  // Text that reached the reader as valid UTF-8 always has a JSON form.
  const bool valid = qc::utf8_valid(input);
  const auto json = write_fdx_parse_result_json(result.value());
  if (valid && !json.ok()) std::abort();
  const FdxSceneList units = build_fdx_scene_units(std::move(result).value());
  const auto ids = fdx_scene_unit_ids(fdx_scene_id_inputs(units));
  if (ids.size() != units.scenes.size()) std::abort();
  for (const auto& scene : units.scenes) {
    if (scene.paragraph_map.size() != scene.paragraphs.size()) std::abort();
  }
  return 0;
}
