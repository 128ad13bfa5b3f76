// The framework's own commands that need the GTK desktop (listeners of a web view, the native
// dialog, the updater's progress channel); the others are shared with the headless backend
// (platform/framework_commands.h). Any other framework command that the access rules let through
// answers "Command <name> not found".
#include <cctype>
#include <memory>

#include "platform/gtk/impl.h"
#include "platform/updater_commands.h"

namespace qc::platform::gtk {
namespace {

// Event names as the framework accepts them: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(const std::string& name) {
  if (name.empty() || name.size() > 256) return false;
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

FileDialogOptions dialog_options(const Json& options) {
  FileDialogOptions o;
  if (!options.is_object()) return o;
  if (auto t = options.find("title"); t != options.end() && t->is_string()) o.title = t->get<std::string>();
  if (auto d = options.find("directory"); d != options.end() && d->is_boolean()) o.directory = d->get<bool>();
  if (auto m = options.find("multiple"); m != options.end() && m->is_boolean()) o.multiple = m->get<bool>();
  if (auto p = options.find("defaultPath"); p != options.end() && p->is_string()) o.default_path = p->get<std::string>();
  if (auto f = options.find("filters"); f != options.end() && f->is_array()) {
    for (const auto& filter : *f) {
      std::vector<std::string> exts;
      for (const auto& e : filter.value("extensions", Json::array())) {
        if (e.is_string()) exts.push_back(e.get<std::string>());
      }
      o.filters.emplace_back(filter.value("name", ""), exts);
    }
  }
  return o;
}

}  // namespace

void GtkPlatform::Impl::register_framework_commands() {
  framework["plugin:event|listen"] = [this](Window& caller, const Json& args, Responder respond) {
    const Json event = args.value("event", Json());
    if (!event.is_string() || !valid_event_name(event.get<std::string>())) {
      respond(Answer::failure("invalid args `event` for command `listen`: invalid event name"));
      return;
    }
    if (!event_listen_allowed(caller.label, event.get<std::string>())) {
      respond(Answer::failure(acl_refusal("plugin:event|listen")));
      return;
    }
    const std::uint64_t id = next_listener_id++;
    caller.listeners.push_back({event.get<std::string>(), id});
    respond(Answer::success(id));
  };

  framework["plugin:event|unlisten"] = [](Window& caller, const Json& args, Responder respond) {
    const Json id = args.value("eventId", Json());
    if (!id.is_number_unsigned()) {
      respond(Answer::failure("invalid args `eventId` for command `unlisten`: expected an event id"));
      return;
    }
    const auto wanted = id.get<std::uint64_t>();
    std::erase_if(caller.listeners, [&](const Listener& l) { return l.id == wanted; });
    respond(Answer::success(nullptr));
  };

  framework["plugin:dialog|open"] = [this](Window&, const Json& args, Responder respond) {
    const FileDialogOptions o = dialog_options(args.value("options", Json::object()));
    open_dialog_async(*this, o, o.multiple, std::move(respond));
  };

  for (const char* command : {"check", "download", "install", "download_and_install"}) {
    const std::string name = std::string(kUpdaterCommandPrefix) + command;
    framework[name] = [this, name](Window& caller, const Json& args, Responder respond) {
      // Progress comes from the updater's threads; each message is posted in order.
      auto send = [this](const std::string& label, std::uint64_t id, std::uint64_t n, const Json& message, bool end) {
        self.post_to_ui([this, label, id, n, message, end] { send_channel(label, id, n, message, end); });
      };
      handle_updater_command(name, args, caller.label, updater, send, std::move(respond));
    };
  }

}

}  // namespace qc::platform::gtk
