/*
 * Takes command calls from web views, checks them and passes each to the code that answers it.
 * receive_message parses the text; receive applies the access rule, then sends names starting with
 * "plugin:" to run_framework_command and the others to the handler. The configuration, handlers,
 * listener table and deep links share mutex_. Calls copy what they need under it and release it
 * before they run the rule, a handler or a platform call, so that such code can call back into the
 * channel without a deadlock.
 */
#include "platform/channel.h"

#include <atomic>
#include <cctype>
#include <exception>
#include <utility>

#include "platform/access_rules.h"
#include "platform/deep_link.h"
#include "platform/shell_scope.h"

namespace qc::platform {

bool valid_event_name(const std::string& name) {
  if (name.empty() || name.size() > 256) return false;
  // The unsigned type matters: isalnum is undefined for a negative char, which a byte above 127
  // would be where char is signed.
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
  if (auto p = options.find("defaultPath"); p != options.end() && p->is_string())
    o.default_path = p->get<std::string>();
  if (auto f = options.find("filters"); f != options.end() && f->is_array()) {
    // The fields above fall back to their defaults on a wrong type, but a filter that is not an
    // object makes value throw, which receive turns into a failure answer.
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

// No list means null. With `multiple` the answer is an array even for one path; without it, the
// first path as text, so "/a" and "/b" give "/a", and an empty list gives null.
Json dialog_answer(const std::optional<std::vector<std::string>>& paths, bool multiple) {
  if (!paths) return nullptr;
  if (multiple) return *paths;
  return paths->empty() ? Json(nullptr) : Json(paths->front());
}

CommandChannel::CommandChannel(Platform& platform, ChannelSender send) : platform_(platform), send_(std::move(send)) {}

void CommandChannel::set_access_rule(AccessRule rule) {
  std::lock_guard<std::mutex> lock(mutex_);
  rule_ = std::move(rule);
}

void CommandChannel::set_app_config(AppConfig config) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_ = std::move(config);
}

void CommandChannel::set_command_handler(CommandHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

void CommandChannel::set_updater(std::shared_ptr<UpdaterExtension> updater) {
  std::lock_guard<std::mutex> lock(mutex_);
  updater_ = std::move(updater);
}

void CommandChannel::receive_message(const std::string& window, bool local_page, std::string_view text,
                                     Responder respond) {
  BoundedJson call;
  std::string name;
  try {
    call = parse_json_bounded(text);
    name = call.value.at("cmd").get<std::string>();
  } catch (const std::exception&) {
    respond(Answer::failure("invalid command message"));
    return;
  }
  Json args = Json::object();
  // Missing or null arguments become an empty object, so that the commands can look up keys with
  // defaults.
  if (auto it = call.value.find("args"); it != call.value.end() && !it->is_null()) args = std::move(*it);
  receive(CommandRequest{std::move(name), std::move(args), false, window, std::move(respond)}, local_page,
          call.too_deep);
}

void CommandChannel::receive(CommandRequest request, bool local_page, bool too_deep) {
  // One answer per request, whatever a body does after it answered or threw.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // exchange returns the old value, so only the first caller sees false and gets through, even
  // when two threads answer at once. The flag is shared because copies of the responder must count
  // as one: a handler that answers and then throws has the failure answer from the catch below
  // dropped.
  request.respond = [answered, inner = std::move(request.respond)](Answer answer) {
    if (!answered->exchange(true)) inner(std::move(answer));
  };
  AccessRule rule;
  CommandHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rule = rule_;
    handler = handler_;
  }
  // Name and caller first: a refused call never has its arguments looked at. The label is the
  // window's own; the page only decides what it asks for.
  if (rule && !rule(request.name, request.window, local_page)) {
    request.respond(Answer::failure(acl_refusal(request.name)));
    return;
  }
  if (too_deep) {
    request.respond(Answer::failure(std::string("invalid command message: ") + kJsonTooDeep));
    return;
  }
  // Copied before the request is moved into the handler; the not-found answer and the catch still
  // need both afterwards.
  const Responder respond = request.respond;
  const std::string name = request.name;
  try {
    if (name.rfind("plugin:", 0) == 0) {
      if (!run_framework_command(request)) respond(Answer::failure(command_not_found(name)));
      return;
    }
    if (!handler || !handler(std::move(request))) respond(Answer::failure(command_not_found(name)));
  } catch (const std::exception& e) {
    respond(Answer::failure(e.what()));
  }
}

// True means the command was recognised and its answer is given or will come later, even if that
// answer is a failure. False means nothing was answered, and receive then reports the command as
// not found.
bool CommandChannel::run_framework_command(const CommandRequest& request) {
  const std::string& name = request.name;
  const Json& args = request.args;
  const Responder& respond = request.respond;
  std::optional<AppConfig> config;
  std::shared_ptr<UpdaterExtension> updater;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    config = config_;
    updater = updater_;
  }
  if (handle_updater_command(name, args, request.window, updater, send_, respond)) return true;

  if (name == "plugin:event|listen") {
    const Json event = args.value("event", Json());
    // The type is tested first, as reading a non-string as text would throw and lose this specific
    // message.
    if (!event.is_string() || !valid_event_name(event.get<std::string>())) {
      respond(Answer::failure("invalid args `event` for command `listen`: invalid event name"));
      return true;
    }
    if (!event_listen_allowed(request.window, event.get<std::string>())) {
      respond(Answer::failure(acl_refusal(name)));
      return true;
    }
    std::uint64_t id = 0;
    {
      // The listener is stored before its id is answered, so the window never holds an id that is
      // not yet in the table. One counter serves all windows, and subscribing twice to one event
      // gives two ids.
      std::lock_guard<std::mutex> lock(mutex_);
      id = next_listener_id_++;
      listeners_[request.window].push_back({event.get<std::string>(), id});
    }
    respond(Answer::success(id));
    return true;
  }
  if (name == "plugin:event|unlisten") {
    const Json id = args.value("eventId", Json());
    // Negative numbers, fractions and numbers written as text are refused here.
    if (!id.is_number_unsigned()) {
      respond(Answer::failure("invalid args `eventId` for command `unlisten`: expected an event id"));
      return true;
    }
    const auto wanted = id.get<std::uint64_t>();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Only the calling window's own list is searched, so one window cannot remove another's
      // listener. An id that is not found still answers success.
      if (auto it = listeners_.find(request.window); it != listeners_.end()) {
        std::erase_if(it->second, [&](const Listener& l) { return l.id == wanted; });
      }
    }
    respond(Answer::success(nullptr));
    return true;
  }
  if (name == "plugin:dialog|open") {
    const FileDialogOptions options = dialog_options(args.value("options", Json::object()));
    // The chooser answers when the user closes it, without holding up the loop meanwhile.
    platform_.open_file_dialog(options,
                               [respond, multiple = options.multiple](std::optional<std::vector<std::string>> paths) {
                                 respond(Answer::success(dialog_answer(paths, multiple)));
                               });
    return true;
  }

  // The rest answer from the configuration.
  if (!config) return false;
  // Until set_app_config has been called, this and the names below end as command not found.
  if (name == "plugin:app|version") {
    respond(Answer::success(config->version));
  } else if (name == "plugin:autostart|is_enabled") {
    respond(Answer::success(platform_.autostart_enabled()));
  } else if (name == "plugin:autostart|enable") {
    respond(platform_.set_autostart(true) ? Answer::success(nullptr)
                                          : Answer::failure("could not write the autostart entry"));
  } else if (name == "plugin:autostart|disable") {
    respond(platform_.set_autostart(false) ? Answer::success(nullptr)
                                           : Answer::failure("could not remove the autostart entry"));
  } else if (name == "plugin:deep-link|get_current") {
    const auto links = current_deep_links();
    // No link is answered as null, not as an empty array.
    respond(Answer::success(links.empty() ? Json(nullptr) : Json(links)));
  } else if (name == "plugin:shell|open") {
    const Json path = args.value("path", Json());
    if (!path.is_string()) {
      respond(Answer::failure("invalid args `path` for command `open`: expected a text"));
    } else if (!shell_scope_allows(path.get<std::string>(), config->shell_hosts)) {
      respond(Answer::failure("shell open refused: the target is outside the allowed scope"));
    } else {
      respond(platform_.shell_open(path.get<std::string>()) ? Answer::success(nullptr)
                                                            : Answer::failure("failed to open the link"));
    }
  } else if (name == "plugin:process|restart") {
    // The answer goes out before the restart is queued, since afterwards there may be no process
    // left to send it. The task captures the platform and not the channel, so it does not depend
    // on the channel still being there.
    respond(Answer::success(nullptr));
    platform_.post_to_ui([&platform = platform_] { platform.restart(); });
  } else {
    return false;
  }
  return true;
}

// Gives a copy of the ids in the order of subscription, empty for an unknown window.
std::vector<std::uint64_t> CommandChannel::listeners(const std::string& window, const std::string& event) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::uint64_t> ids;
  if (auto it = listeners_.find(window); it != listeners_.end()) {
    for (const auto& l : it->second) {
      if (l.event == event) ids.push_back(l.id);
    }
  }
  return ids;
}

void CommandChannel::forget_listeners(const std::string& window) {
  std::lock_guard<std::mutex> lock(mutex_);
  listeners_.erase(window);
}

std::vector<std::string> CommandChannel::current_deep_links() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return deep_links_;
}

void CommandChannel::set_deep_links(std::vector<std::string> links) {
  std::lock_guard<std::mutex> lock(mutex_);
  deep_links_ = std::move(links);
}

// True only when a link of a configured scheme was found. It then replaces the stored links before
// the event is sent, so a page that asks for the current link on hearing the event gets this one.
// The local copy lets the event go out with the mutex released.
bool CommandChannel::open_deep_link_args(const std::vector<std::string>& args) {
  std::optional<std::string> link;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!config_) return false;
    link = deep_link_of_second_launch(args, config_->deep_link_schemes);
    if (!link) return false;
    deep_links_ = {*link};
  }
  // The link carries a sign-in code: only the main window hears of it.
  platform_.emit_to("main", "deep-link://new-url", Json::array({*link}));
  return true;
}

}  // namespace qc::platform
