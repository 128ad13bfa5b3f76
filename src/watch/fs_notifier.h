#pragma once
// A file-system notifier as the watch start and the watch loops use it: create one with a
// handler, watch folders (recursively or not), stop watching one, and drop it to end all of its
// watches. The handler runs on a thread of the notifier and must only queue what it gets.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qc::watch {

enum class WatchEventKind { Any, Access, Create, Modify, Remove, Other };

// One change as the notifier names it.
struct WatchEvent {
  std::vector<std::filesystem::path> paths;
  WatchEventKind kind = WatchEventKind::Any;
  std::string detail;   // the notifier's finer sub-kind ("data", "metadata", "name-to", ...)
  bool rescan = false;  // events were lost (a notifier error): whatever is watched must be looked at again
};

struct NotifierError {
  std::string text;
};

using NotifierResult = std::variant<WatchEvent, NotifierError>;
using NotifierHandler = std::function<void(NotifierResult)>;

class Notifier {
 public:
  virtual ~Notifier() = default;  // ends every watch; the handler is not called afterwards
  // Both answer an error text on failure.
  virtual std::optional<std::string> watch(const std::filesystem::path& folder, bool recursive) = 0;
  virtual std::optional<std::string> unwatch(const std::filesystem::path& folder) = 0;
};

class NotifierFactory {
 public:
  virtual ~NotifierFactory() = default;
  virtual std::variant<std::unique_ptr<Notifier>, std::string> create(NotifierHandler handler) = 0;
};

}  // namespace qc::watch
