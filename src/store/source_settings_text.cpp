/*
 * Turns a SourceSettings record into JSON text and back, answering no value when either direction
 * fails. The reader is strict: a repeated or unknown key, a wrong type or a missing field refuses
 * the whole text, with only the title allowed to be absent. Lengths and counts are not checked
 * here.
 */
#include "store/source_settings_text.h"

#include <set>
#include <vector>

#include "common/json.h"

namespace qc::store {

namespace {

const char* frequency_word(ValidationFrequency frequency) {
  switch (frequency) {
    case ValidationFrequency::Manual: return "manual";
    case ValidationFrequency::OnSave: return "on_save";
    case ValidationFrequency::Idle: return "idle";
  }
  // Reached only by a value outside the three enumerators, which is then written as the word that
  // reads back as OnSave.
  return "on_save";
}

// The exact inverse of frequency_word, case included: a word changed or added there must be
// matched here, or text written by one is refused by the other.
std::optional<ValidationFrequency> frequency_of(const std::string& word) {
  if (word == "manual") return ValidationFrequency::Manual;
  if (word == "on_save") return ValidationFrequency::OnSave;
  if (word == "idle") return ValidationFrequency::Idle;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> source_settings_json_text(const SourceSettings& settings) {
  qc::Json object = qc::Json::object();
  object["frequency"] = frequency_word(settings.frequency);
  object["paused"] = settings.paused;
  object["includeNonCompile"] = settings.include_non_compile;
  object["includeResearch"] = settings.include_research;
  // An unset title is written as null rather than left out; the reader takes both as unset.
  object["title"] = settings.title ? qc::Json(*settings.title) : qc::Json(nullptr);
  object["excludedUnitIds"] = settings.excluded_unit_ids;
  // Assigning the strings above does not check their bytes; the dump does, and throws.
  try {
    return object.dump();
  } catch (const qc::Json::exception&) {
    return std::nullopt;  // a text that is not UTF-8
  }
}

std::optional<SourceSettings> parse_source_settings_text(std::string_view text) {
  // Stored text refuses a key given twice, which the parser alone would let the last one win.
  std::vector<std::set<std::string>> keys_seen;
  bool repeated = false;
  // Keeps one set of keys for each object still open, so only a repeat within the same object
  // counts. {"a":{"b":1},"b":2} passes, since the inner set is gone when the outer "b" arrives;
  // {"title":null,"title":"x"} sets the flag.
  const auto watch_keys = [&](int /*depth*/, qc::Json::parse_event_t event, qc::Json& parsed) {
    using Event = qc::Json::parse_event_t;
    if (event == Event::object_start) keys_seen.emplace_back();
    if (event == Event::object_end && !keys_seen.empty()) keys_seen.pop_back();
    if (event == Event::key && !keys_seen.empty() &&
        !keys_seen.back().insert(parsed.get<std::string>()).second) {
      repeated = true;
    }
    // True keeps the parsed element; false would drop it from the result. The refusal waits until
    // the parse is done.
    return true;
  };
  qc::Json value;
  try {
    value = qc::Json::parse(text.begin(), text.end(), watch_keys);
  } catch (const qc::Json::exception&) {
    return std::nullopt;
  }
  if (repeated || !value.is_object()) return std::nullopt;
  static const std::set<std::string> kKeys = {"frequency",       "paused", "includeNonCompile",
                                              "includeResearch", "title",  "excludedUnitIds"};
  for (const auto& item : value.items()) {
    if (kKeys.count(item.key()) == 0) return std::nullopt;
  }
  // A missing key and a value of another type both give none; 0 or "true" is not converted.
  const auto boolean = [&](const char* key) -> std::optional<bool> {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  SourceSettings settings;
  const auto frequency = value.find("frequency");
  if (frequency == value.end() || !frequency->is_string()) return std::nullopt;
  const auto word = frequency_of(frequency->get<std::string>());
  if (!word) return std::nullopt;
  settings.frequency = *word;
  const auto paused = boolean("paused");
  const auto non_compile = boolean("includeNonCompile");
  const auto research = boolean("includeResearch");
  // Tests that each flag was present, not its value: a stored false passes.
  if (!paused || !non_compile || !research) return std::nullopt;
  settings.paused = *paused;
  settings.include_non_compile = *non_compile;
  settings.include_research = *research;
  if (const auto title = value.find("title"); title != value.end() && !title->is_null()) {
    if (!title->is_string()) return std::nullopt;
    settings.title = title->get<std::string>();
  }
  const auto excluded = value.find("excludedUnitIds");
  if (excluded == value.end() || !excluded->is_array()) return std::nullopt;
  // Order and duplicates are kept, and an empty array is valid; one entry that is not a string
  // refuses everything.
  for (const auto& id : *excluded) {
    if (!id.is_string()) return std::nullopt;
    settings.excluded_unit_ids.push_back(id.get<std::string>());
  }
  return settings;
}

}  // namespace qc::store
