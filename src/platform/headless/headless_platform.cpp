/*
 * Simulates a desktop in memory: windows, tray, events and settings are plain fields, and work
 * moves through one task queue. Command requests, and events emitted from other threads, become
 * tasks, which run() drains until an exit is asked for and run_pending() or run_until() drain for
 * callers that do not enter run(). One mutex guards the fields outside the command channel. It is
 * not recursive, so handlers and tasks are copied or moved out under the lock and called after its
 * release, which lets them call back into the platform. Many calls are recorded first and then
 * consult a scripted result that decides whether the state changes.
 */
#include "platform/headless/headless_platform.h"

#include "common/panic.h"
#include "platform/access_rules.h"
#include "platform/app_data.h"
#include "platform/configured.h"

namespace qc::platform {

namespace {

Json window_spec_json(const WindowSpec& s) {
  Json j = Json::object();
  j["label"] = s.label;
  j["title"] = s.title;
  j["url"] = s.url;
  j["width"] = s.width;
  j["height"] = s.height;
  // An unset coordinate is recorded as null, so a reader of the calls can tell it from an explicit
  // 0.
  j["x"] = s.x ? Json(*s.x) : Json(nullptr);
  j["y"] = s.y ? Json(*s.y) : Json(nullptr);
  j["visible"] = s.visible;
  j["resizable"] = s.resizable;
  j["decorations"] = s.decorations;
  j["always_on_top"] = s.always_on_top;
  j["skip_taskbar"] = s.skip_taskbar;
  j["focus"] = s.focus;
  j["focusable"] = s.focusable;
  j["minimizable"] = s.minimizable;
  j["maximizable"] = s.maximizable;
  j["closable"] = s.closable;
  j["all_workspaces"] = s.all_workspaces;
  j["utility"] = s.utility;
  return j;
}

Json menu_json(const std::vector<TrayMenuItem>& menu) {
  Json items = Json::array();
  for (const auto& item : menu) {
    items.push_back(
        Json{{"id", item.id}, {"text", item.text}, {"enabled", item.enabled}, {"separator", item.separator}});
  }
  return items;
}

}  // namespace

// The channel is the last member declared, so the fields its callback reaches through `this` are
// built before it and destroyed after it.
HeadlessPlatform::HeadlessPlatform()
    : ui_thread_(std::this_thread::get_id()),
      app_data_dir_(resolve_app_data_dir()),
      monitors_{MonitorInfo{"headless-0", 0, 0, 1920, 1080, 1.0, 0, 0, 1920, 1040, true}},
      // A page channel's messages arrive as events named after the channel, to the calling window.
      channel_(*this, [this](const std::string& window, std::uint64_t channel, std::uint64_t index, const Json& message,
                             bool end) {
        // The closing message carries its index and "end" but no "message" key, so a reader must
        // check for "end" before reading the message.
        emit_to(window, "__CHANNEL__:" + std::to_string(channel),
                end ? Json{{"index", index}, {"end", true}} : Json{{"index", index}, {"message", message}});
      }) {}

HeadlessPlatform::~HeadlessPlatform() = default;

// --- loop ---

int HeadlessPlatform::run(std::function<void()> on_ready) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Written under the lock because on_ui_thread() may read it from another thread. From here on
    // the thread inside run() counts as the user-interface thread, even if another one built the
    // object.
    ui_thread_ = std::this_thread::get_id();
  }
  if (on_ready) on_ready();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // An exit request alone does not end the loop: queued tasks still run, including those that
      // they post in turn. With three tasks queued when exit(0) is called, all three run before
      // the break.
      cv_.wait(lock, [&] { return !tasks_.empty() || exit_code_.has_value(); });
      if (tasks_.empty()) break;  // exit asked for and nothing left to run
      // Taken off the queue under the lock but run after the scope ends; a task that posted
      // another task while the lock was held would deadlock.
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // As on the desktop backend: what escapes a task reaches the panic hook and ends that task only.
    run_guarded(task);
  }
  std::function<void()> handler;
  int code;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moving the handler out leaves none stored, so it runs once. The code below it can be
    // dereferenced because the loop breaks only when the queue is empty and the wait has seen an
    // exit code.
    handler = std::move(exit_handler_);
    code = *exit_code_;
  }
  if (handler) handler();
  return code;
}

void HeadlessPlatform::post_to_ui(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // The same condition variable wakes both run() and run_until(), which wait on different
  // predicates.
  cv_.notify_all();
}

bool HeadlessPlatform::on_ui_thread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::this_thread::get_id() == ui_thread_;
}

void HeadlessPlatform::exit(int code) {
  record("exit", Json{{"code", code}});
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first code wins: exit(3) followed by exit(0) makes run() return 3.
    if (!exit_code_) exit_code_ = code;
  }
  cv_.notify_all();
}

void HeadlessPlatform::restart() {
  record("restart", Json::object());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    restart_ = true;
    // A restart ends the loop the way exit(0) does, but keeps a code that was already set. After
    // exit(3) and then restart(), run() returns 3 and restart_requested() is true.
    if (!exit_code_) exit_code_ = 0;
  }
  cv_.notify_all();
}

void HeadlessPlatform::set_exit_handler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  exit_handler_ = std::move(handler);
}

// Takes the lock only for the removal, so the caller runs the task unlocked. An empty queue gives
// nullopt, which ends the loop in run_pending().
std::optional<std::function<void()>> HeadlessPlatform::pop_task() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (tasks_.empty()) return std::nullopt;
  auto task = std::move(tasks_.front());
  tasks_.pop_front();
  return task;
}

// Looks at the queue afresh on each turn, so tasks posted by the tasks it runs are run and counted
// too. It returns only once the queue is found empty; a task that always posts itself again would
// keep it here.
std::size_t HeadlessPlatform::run_pending() {
  std::size_t n = 0;
  while (auto task = pop_task()) {
    run_guarded(*task);
    ++n;
  }
  return n;
}

bool HeadlessPlatform::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // Fixed once on the steady clock, so repeated wake-ups do not extend the wait and changes to the
  // wall clock do not affect it. It bounds the waiting, not the running time of a task.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    run_pending();
    // Called without the lock, so the condition may use the platform's own getters.
    if (done()) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    // Only a queued task satisfies this wait. A condition that another thread makes true without
    // posting a task is noticed at the next task or at the deadline, and exit() does not cut the
    // wait short.
    if (!cv_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) {
      // The lock must go before run_pending(), which takes it again. This last pass picks up a
      // task that arrived right at the deadline, and the condition then has the final word.
      lock.unlock();
      run_pending();
      return done();
    }
  }
}

// --- commands and events ---

void HeadlessPlatform::set_command_handler(CommandHandler handler) { channel_.set_command_handler(std::move(handler)); }

void HeadlessPlatform::set_access_rule(std::function<bool(const std::string&, const std::string&)> rule) {
  // An empty rule is passed on as none; wrapped in the lambda below it would count as a rule and
  // throw when called.
  if (!rule) {
    channel_.set_access_rule(nullptr);
    return;
  }
  // The channel passes the command first and the window second, while the rule given here takes
  // the window first. Both are strings, so the compiler would not notice a swap. The local-page
  // flag is dropped.
  channel_.set_access_rule([rule = std::move(rule)](const std::string& command, const std::string& window, bool) {
    return rule(window, command);
  });
}

void HeadlessPlatform::set_app_config(AppConfig config) { channel_.set_app_config(std::move(config)); }

// The rules are read once, here, and live inside the lambda. Unlike set_access_rule(), this passes
// on whether the page is local.
void HeadlessPlatform::use_configured_access() {
  set_app_config(configured_app_config());
  channel_.set_access_rule(
      [rules = configured_access_rules()](const std::string& command, const std::string& window, bool local_page) {
        return rules.allows(command, window, local_page);
      });
}

void HeadlessPlatform::set_answers_as_text(bool as_text) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_as_text_ = as_text;
}

// Always queues, even on the user-interface thread, so the command is not handled before this
// returns and the caller must let the loop run to get an answer. The text setting is read here, so
// changing it later does not affect requests already made.
void HeadlessPlatform::invoke(std::string name, Json args, std::string window, Responder respond, bool raw_body) {
  bool as_text = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    as_text = answers_as_text_;
  }
  if (!as_text) {
    // The wrapper parses only when there is text and the value is still null, so an answer that
    // already carries a value passes through unchanged.
    respond = [inner = std::move(respond)](Answer a) {
      // In-process callers read the value; an answer written straight as text carries none yet.
      if (!a.text.empty() && a.value.is_null()) a.value = Json::parse(a.text);
      inner(std::move(a));
    };
  }
  CommandRequest request{std::move(name), std::move(args), raw_body, std::move(window), std::move(respond)};
  // Every caller here is one of our own pages: there is no page of another origin headless.
  post_to_ui([this, request = std::move(request)]() mutable { channel_.receive(std::move(request), true); });
}

void HeadlessPlatform::set_updater(std::shared_ptr<UpdaterExtension> updater) {
  channel_.set_updater(std::move(updater));
}

Answer HeadlessPlatform::invoke_and_wait(std::string name, Json args, std::string window,
                                         std::chrono::milliseconds timeout) {
  // Shared with the responder because an answer may come after the timeout: it then writes into a
  // slot that is still alive instead of a stack frame that has gone.
  auto slot = std::make_shared<std::optional<Answer>>();
  invoke(std::move(name), std::move(args), std::move(window), [slot](Answer a) { *slot = std::move(a); });
  // Runs whatever else is queued as well, so unrelated tasks and events may be handled before the
  // answer arrives.
  if (!run_until([&] { return slot->has_value(); }, timeout)) return Answer::failure("headless: no answer in time");
  return std::move(**slot);
}

void HeadlessPlatform::set_event_observer(std::function<void(const EmittedEvent&)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  event_observer_ = std::move(observer);
}

void HeadlessPlatform::deliver_event(EmittedEvent event) {
  std::function<void(const EmittedEvent&)> observer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored before the observer is called, so an observer that reads events() already finds this
    // one there.
    events_.push_back(event);
    observer = event_observer_;
  }
  if (observer) observer(event);
}

// On the user-interface thread delivery happens inside the call; from elsewhere it waits in the
// queue. An event emitted there can therefore overtake an earlier one from a worker: if the worker
// queues A and the running task then emits B, B is stored first.
void HeadlessPlatform::emit_all(const std::string& event, const Json& payload) {
  EmittedEvent e{"*", event, payload};
  if (on_ui_thread()) {
    deliver_event(std::move(e));
  } else {
    post_to_ui([this, e = std::move(e)]() mutable { deliver_event(std::move(e)); });
  }
}

// Follows the same thread rule as emit_all(). The label is not looked up, so an event for a window
// that does not exist is stored as well.
void HeadlessPlatform::emit_to(const std::string& window, const std::string& event, const Json& payload) {
  EmittedEvent e{window, event, payload};
  if (on_ui_thread()) {
    deliver_event(std::move(e));
  } else {
    post_to_ui([this, e = std::move(e)]() mutable { deliver_event(std::move(e)); });
  }
}

std::vector<EmittedEvent> HeadlessPlatform::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

// Matches the exact name whatever the target, and returns copies in delivery order.
std::vector<EmittedEvent> HeadlessPlatform::events_named(std::string_view event) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<EmittedEvent> out;
  for (const auto& e : events_) {
    if (e.event == event) out.push_back(e);
  }
  return out;
}

void HeadlessPlatform::clear_events() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

// Takes the lock itself, so call it before locking mutex_. Callers record before they check
// anything, so refused calls and calls on unknown labels appear in the list too.
void HeadlessPlatform::record(std::string method, Json args) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back({std::move(method), std::move(args)});
}

std::vector<RecordedCall> HeadlessPlatform::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<RecordedCall> HeadlessPlatform::calls_of(std::string_view method) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RecordedCall> out;
  for (const auto& c : calls_) {
    if (c.method == method) out.push_back(c);
  }
  return out;
}

void HeadlessPlatform::clear_calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

// A name that was never scripted answers true. This locks mutex_, so a method already holding the
// lock must read scripted_ directly, as acquire_single_instance() does.
bool HeadlessPlatform::scripted(const std::string& method) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = scripted_.find(method);
  return it == scripted_.end() || it->second;
}

// The result holds for each later call until it is overwritten; it is not used up. Names are not
// checked, so a misspelled one changes nothing.
void HeadlessPlatform::script_result(const std::string& method, bool ok) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripted_[method] = ok;
}

std::optional<int> HeadlessPlatform::exit_code() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exit_code_;
}

bool HeadlessPlatform::restart_requested() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return restart_;
}

// --- windows ---

bool HeadlessPlatform::create_window(const WindowSpec& desc) {
  record("create_window", window_spec_json(desc));
  if (!scripted("create_window")) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // A label already in use is refused and the existing window keeps its state; the attempt has
  // been recorded all the same.
  if (windows_.count(desc.label)) return false;
  HeadlessWindow w;
  w.desc = desc;
  w.visible = desc.visible;
  // The wish for focus counts only for a window that can take it and starts visible.
  w.focused = desc.focus && desc.focusable && desc.visible;
  // The builder's position is logical: it lands on the monitor whose logical area holds it.
  double scale = 1.0;
  // An unset coordinate counts as 0 for the placement, while the stored description keeps it
  // unset.
  const int lx = desc.x.value_or(0), ly = desc.y.value_or(0);
  for (const auto& m : monitors_) {
    // Logical coordinates are scaled before the comparison with the monitor's physical bounds, and
    // the first match wins. On a single monitor at 0,0 of 3840 by 2160 with scale 2.0, logical
    // 100,50 becomes 200,100. Logical x 1920 becomes 3840, just past the edge, so no monitor
    // matches, the scale stays 1.0 and the window gets x 1920.
    if (lx * m.scale >= m.x && lx * m.scale < m.x + m.width && ly * m.scale >= m.y && ly * m.scale < m.y + m.height) {
      scale = m.scale;
      break;
    }
  }
  w.x = static_cast<int>(lx * scale);
  w.y = static_cast<int>(ly * scale);
  windows_[desc.label] = w;
  return true;
}

bool HeadlessPlatform::has_window(const std::string& label) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return windows_.count(label) != 0;
}

// Also restores a minimized window, but does not give it focus. An unknown label is only recorded.
void HeadlessPlatform::show_window(const std::string& label) {
  record("show_window", Json{{"label", label}});
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) {
    it->second.visible = true;
    it->second.minimized = false;
  }
}

void HeadlessPlatform::hide_window(const std::string& label) {
  record("hide_window", Json{{"label", label}});
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) {
    it->second.visible = false;
    // A hidden window loses focus, and showing it again does not bring the focus back.
    it->second.focused = false;
  }
}

void HeadlessPlatform::focus_window(const std::string& label) {
  record("focus_window", Json{{"label", label}});
  std::lock_guard<std::mutex> lock(mutex_);
  // Leaves at most one window focused. An unknown label takes the focus from all of them, and
  // visibility is not considered.
  for (auto& [l, w] : windows_) w.focused = (l == label);
}

void HeadlessPlatform::unminimize_window(const std::string& label) {
  record("unminimize_window", Json{{"label", label}});
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.minimized = false;
}

// Closes without asking: the window event handler is not called, unlike in request_close(). The
// page's listeners are dropped with the window, so a later window with the same label does not
// inherit them.
void HeadlessPlatform::close_window(const std::string& label) {
  record("close_window", Json{{"label", label}});
  {
    std::lock_guard<std::mutex> lock(mutex_);
    windows_.erase(label);
  }
  channel_.forget_listeners(label);
}

bool HeadlessPlatform::window_visible(const std::string& label) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.visible;
}

// The program's own move: it is recorded but sends no Moved event. move_window() does the
// opposite, as the user's move.
void HeadlessPlatform::set_window_position(const std::string& label, int x, int y) {
  record("set_window_position", Json{{"label", label}, {"x", x}, {"y", y}});
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) {
    it->second.x = x;
    it->second.y = y;
  }
}

std::optional<std::pair<int, int>> HeadlessPlatform::window_position(const std::string& label) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return std::make_pair(it->second.x, it->second.y);
}

bool HeadlessPlatform::window_focused(const std::string& label) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.focused;
}

// Windows have no separate frame here, so the outer position is the one stored position.
std::optional<std::pair<int, int>> HeadlessPlatform::window_outer_position(const std::string& label) const {
  return window_position(label);
}

std::optional<MonitorInfo> HeadlessPlatform::window_monitor(const std::string& label) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  const int x = it->second.x, y = it->second.y;
  for (const auto& m : monitors_) {
    // Only the top-left corner decides, and the right and bottom edges are exclusive: on a monitor
    // at 0 that is 1920 wide, x 1919 is inside and x 1920 is not. A corner outside every monitor
    // gives nullopt.
    if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) return m;
  }
  return std::nullopt;
}

// Changes this one window without recording a call, sending an event or touching the focus of the
// others.
void HeadlessPlatform::set_window_focused(const std::string& label, bool focused) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.focused = focused;
}

// True means the handler prevented the close and the window stays.
bool HeadlessPlatform::request_close(const std::string& label) {
  return send_window_event(label, WindowEvent{WindowEventKind::CloseRequested});
}

void HeadlessPlatform::move_window(const std::string& label, int x, int y) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // The new position is stored before the event goes out, so a handler that asks for the
    // window's position gets the new one. An unknown label sends no event.
    it->second.x = x;
    it->second.y = y;
  }
  WindowEvent moved{WindowEventKind::Moved};
  moved.x = x;
  moved.y = y;
  send_window_event(label, moved);
}

void HeadlessPlatform::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  window_event_handler_ = std::move(handler);
}

std::optional<HeadlessWindow> HeadlessPlatform::window(const std::string& label) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<MonitorInfo> HeadlessPlatform::monitors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return monitors_;
}

void HeadlessPlatform::set_monitors(std::vector<MonitorInfo> monitors) {
  std::lock_guard<std::mutex> lock(mutex_);
  monitors_ = std::move(monitors);
}

// Runs the handler on the calling thread and returns its answer, which has an effect here only for
// CloseRequested. Without a handler nothing is prevented, so a close request removes the window.
// The label is not checked before the handler is called.
bool HeadlessPlatform::send_window_event(const std::string& label, const WindowEvent& event) {
  WindowEventHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler = window_event_handler_;
  }
  const bool prevented = handler && handler(label, event);
  if (event.kind == WindowEventKind::CloseRequested && !prevented) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The handler may already have closed the window itself; erasing a missing label does
      // nothing.
      windows_.erase(label);
    }
    channel_.forget_listeners(label);
  }
  return prevented;
}

// --- tray ---

bool HeadlessPlatform::default_icon_available() const { return scripted("default_icon"); }

DesktopOutcome HeadlessPlatform::create_tray(const TraySpec& desc, TrayMenuHandler on_menu, TrayClickHandler on_click) {
  record("create_tray", Json{{"id", desc.id}, {"tooltip", desc.tooltip}, {"menu", menu_json(desc.menu)}});
  // A scripted failure returns before anything is stored, so an earlier tray and its handlers stay
  // in place. Success replaces all three together.
  if (!scripted("create_tray")) return qc::fail("headless: the tray icon could not be built");
  std::lock_guard<std::mutex> lock(mutex_);
  tray_ = desc;
  tray_menu_handler_ = std::move(on_menu);
  tray_click_handler_ = std::move(on_click);
  return DesktopOutcome();
}

bool HeadlessPlatform::has_tray(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tray_ && tray_->id == id;
}

void HeadlessPlatform::set_tray_tooltip(const std::string& text) {
  record("set_tray_tooltip", Json{{"text", text}});
  std::lock_guard<std::mutex> lock(mutex_);
  if (tray_) tray_->tooltip = text;
}

DesktopOutcome HeadlessPlatform::set_tray_menu(const std::vector<TrayMenuItem>& menu) {
  record("set_tray_menu", Json{{"menu", menu_json(menu)}});
  if (!scripted("set_tray_menu")) return qc::fail("headless: the tray menu could not be set");
  std::lock_guard<std::mutex> lock(mutex_);
  // Without a tray the call still succeeds, but the menu is kept nowhere.
  if (tray_) tray_->menu = menu;
  return DesktopOutcome();
}

std::optional<TraySpec> HeadlessPlatform::tray() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tray_;
}

// The id goes to the handler as given; it is not compared with the stored menu, so an unknown or
// disabled item is reported too.
void HeadlessPlatform::click_tray_menu(const std::string& item_id) {
  TrayMenuHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler = tray_menu_handler_;
  }
  if (handler) handler(item_id);
}

void HeadlessPlatform::click_tray() {
  TrayClickHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler = tray_click_handler_;
  }
  if (handler) handler();
}

// --- dialogs, notifications, shell ---

void HeadlessPlatform::open_file_dialog(const FileDialogOptions& options, FileDialogDone done) {
  record("open_file_dialog",
         Json{{"title", options.title}, {"directory", options.directory}, {"multiple", options.multiple}});
  std::optional<std::vector<std::string>> answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied rather than moved, so one scripted answer serves every later dialog. Until
    // script_dialog() sets one, the callback receives nullopt.
    answer = dialog_answer_;
  }
  // Runs before open_file_dialog() returns, on the calling thread, so the caller must be ready for
  // the answer at once.
  done(std::move(answer));
}

void HeadlessPlatform::script_dialog(std::optional<std::vector<std::string>> answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  dialog_answer_ = std::move(answer);
}

bool HeadlessPlatform::notifications_permitted() {
  record("notifications_permitted", Json::object());
  return scripted("notifications_permitted");
}

void HeadlessPlatform::show_notification(const Notification& n, NotificationDone done) {
  record("show_notification", Json{{"title", n.title}, {"body", n.body}});
  // Checked first, so a notice held back ignores the "show_notification" result; its outcome is
  // whatever finish_notification() is given. Otherwise the callback runs before this method
  // returns.
  if (!scripted("notification_answers")) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_notices_.push_back(std::move(done));
    return;
  }
  if (!scripted("show_notification")) {
    done(qc::fail("Unavailable (headless notifications switched off)"));
    return;
  }
  done(DesktopOutcome());
}

bool HeadlessPlatform::finish_notification(DesktopOutcome outcome) {
  NotificationDone done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_notices_.empty()) return false;
    // Removed from the queue before it is called, so a callback that shows another notice or
    // finishes the next one finds the queue consistent.
    done = std::move(held_notices_.front());
    held_notices_.pop_front();
  }
  done(std::move(outcome));
  return true;
}

bool HeadlessPlatform::tray_host_present() const { return scripted("tray_host"); }

bool HeadlessPlatform::shell_open(const std::string& uri) {
  record("shell_open", Json{{"uri", uri}});
  return scripted("shell_open");
}

// --- app data folder ---

std::optional<std::filesystem::path> HeadlessPlatform::app_data_dir() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return app_data_dir_;
}

void HeadlessPlatform::set_app_data_dir(std::optional<std::filesystem::path> folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  app_data_dir_ = std::move(folder);
}

// --- single instance, deep links, autostart ---

InstanceRole HeadlessPlatform::acquire_single_instance(const std::vector<std::string>& args,
                                                       SecondInstanceHandler handler) {
  record("acquire_single_instance", Json{{"args", args}});
  std::lock_guard<std::mutex> lock(mutex_);
  // The handler is stored even when the scripted role is Forwarded, so launch_second_instance()
  // reaches it in either case.
  second_instance_handler_ = std::move(handler);
  auto it = scripted_.find("acquire_single_instance");
  // The condition groups as (unscripted or true) before the choice: no script or true gives First,
  // and only a scripted false gives Forwarded.
  return it == scripted_.end() || it->second ? InstanceRole::First : InstanceRole::Forwarded;
}

// Plays the part of another start of the program: the handler runs directly on the calling thread,
// and without one the launch is dropped.
void HeadlessPlatform::launch_second_instance(const std::vector<std::string>& args, const std::string& cwd) {
  SecondInstanceHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler = second_instance_handler_;
  }
  if (handler) handler(args, cwd);
}

bool HeadlessPlatform::open_deep_link_args(const std::vector<std::string>& args) {
  record("open_deep_link_args", Json{{"args", args}});
  return channel_.open_deep_link_args(args);
}

void HeadlessPlatform::set_deep_links(std::vector<std::string> links) { channel_.set_deep_links(std::move(links)); }

std::vector<std::uint64_t> HeadlessPlatform::listeners(const std::string& window, const std::string& event) const {
  return channel_.listeners(window, event);
}

bool HeadlessPlatform::autostart_enabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return autostart_;
}

bool HeadlessPlatform::set_autostart(bool enabled) {
  record("set_autostart", Json{{"enabled", enabled}});
  // A scripted refusal leaves the stored setting as it was, so autostart_enabled() goes on giving
  // the old value.
  if (!scripted("set_autostart")) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  autostart_ = enabled;
  return true;
}

}  // namespace qc::platform
