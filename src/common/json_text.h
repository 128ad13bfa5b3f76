#pragma once
// Writing JSON text straight into one buffer, for answers too large to build as a tree first. The
// bytes are the ones the tree writer gives (`Json::dump()`): compact, the short escapes for quote,
// backslash, \b \f \n \r \t, \u00xx for the other control characters, everything else as UTF-8.
#include <string>
#include <string_view>

namespace qc {

// Why a JSON text could not be written: the writer's message.
struct JsonWriteError {
  std::string text;
};

// The bytes that JsonTextWriter::string writes for `text` (quotes and escapes included), for
// sizing a buffer once: an answer that outgrows its room is copied whole into one twice as large.
std::size_t json_string_size(std::string_view text);

// Writes what JsonTextWriter::string writes for `text` at `to`, which has room for
// json_string_size(text) bytes, and returns where it ends: for texts written into their places
// of one buffer on several threads. The text must be UTF-8 (first_invalid_utf8 finds nothing).
char* write_json_string(char* to, std::string_view text);

class JsonTextWriter {
 public:
  explicit JsonTextWriter(std::string& out) : out_(out) {}

  // Punctuation and keys that the caller knows need no escaping, such as "{\"title\":".
  void raw(std::string_view token) { out_.append(token); }
  void raw(char c) { out_.push_back(c); }
  // A JSON string. Text that is not UTF-8 cannot be written: the first such text fails the whole
  // write with the tree writer's own message, and the buffer is then not an answer.
  void string(std::string_view text);
  void boolean(bool value) { out_.append(value ? "true" : "false"); }
  // Room for `n` bytes that write_json_string fills later, zeros until then.
  void room(std::size_t n) { out_.append(n, '\0'); }
  std::size_t size() const { return out_.size(); }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  std::string& out_;
  std::string error_;
};

}  // namespace qc
