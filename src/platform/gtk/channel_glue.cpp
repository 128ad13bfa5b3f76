// The GTK side of the command channel: a page's script message becomes a call on the one channel
// (platform/channel.h), its answer goes back as the message's reply, and events and page-channel
// messages reach a page as script calls.
#include <atomic>
#include <memory>

#include "platform/gtk/impl.h"

namespace qc::platform::gtk {
namespace {

// The channel's envelope around the answer's text, which is not written a second time here.
std::string wire(const Answer& answer) {
  const std::string text = answer_text(answer);
  std::string out = answer.ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":";
  out.reserve(out.size() + text.size() + 1);
  out += text;
  out += '}';
  return out;
}

// A script message carries no word of the frame that sent it, so no frame but the top one may
// reach the handler: it lives in a world of its own that only this script, injected into the top
// frame, ever runs in. The page's code asks through `window.postMessage` on its own window; a
// frame's message names the frame's window as its source, and is dropped. The reply goes back the
// same way, as the handler's answer text unchanged.
constexpr const char* kBridgeScript = R"js((() => {
  const handler = window.webkit.messageHandlers.qc;
  const origin = window.location.origin;
  const ours = (e) => e.isTrusted && e.source === window && e.origin === origin;
  window.addEventListener('qc-bridge', (e) => e.preventDefault());
  window.addEventListener('message', (e) => {
    const call = e.data;
    if (!ours(e) || !call || call.qc !== 'call' || typeof call.text !== 'string') return;
    const reply = (answer) => window.postMessage(Object.assign({ qc: 'reply', id: call.id }, answer), '/');
    handler.postMessage(call.text).then((raw) => reply({ raw }), (error) => reply({ error: String(error) }));
  });
})();)js";

}  // namespace

void add_command_bridge(WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "qc", kBridgeWorld);
  WebKitUserScript* bridge =
      webkit_user_script_new_for_world(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->impl->receive(*window, message, reply);
  return TRUE;
}

void GtkPlatform::Impl::receive(Window& window, JSCValue* message, WebKitScriptMessageReply* reply) {
  mark_started();  // what waited for the first command runs once this one is through
  std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(message), &g_free);
  channel.receive_message(window.label, window.page_is_ours, text ? text.get() : "",
                          make_responder(*this, reply, jsc_value_get_context(message)));
}

Responder make_responder(GtkPlatform::Impl& impl, WebKitScriptMessageReply* reply, JSCContext* context) {
  struct State {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::atomic<bool> answered{false};
    ~State() {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    }
  };
  auto state = std::make_shared<State>();
  state->reply = webkit_script_message_reply_ref(reply);
  state->context = JSC_CONTEXT(g_object_ref(context));
  auto* platform = &impl.self;
  return [state, platform](Answer answer) {
    if (state->answered.exchange(true)) return;  // one answer per request
    auto send = [state, answer = std::move(answer)] {
      JSCValue* value = jsc_value_new_string(state->context, wire(answer).c_str());
      webkit_script_message_reply_return_value(state->reply, value);
      g_object_unref(value);
    };
    if (platform->on_ui_thread()) {
      send();
    } else {
      platform->post_to_ui(std::move(send));
    }
  };
}

void GtkPlatform::Impl::deliver(Window& window, const std::string& event, const Json& payload) {
  const auto ids = channel.listeners(window.label, event);
  if (ids.empty()) return;
  const std::string data = payload.dump(-1, ' ', true, Json::error_handler_t::replace);
  for (const auto id : ids) {
    const std::string script = "window.__QC__&&window.__QC__.onEvent(" + std::to_string(id) + "," + data + ")";
    webkit_web_view_evaluate_javascript(window.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

void GtkPlatform::Impl::send_channel(const std::string& label, std::uint64_t channel, std::uint64_t index,
                                     const Json& message, bool end) {
  Window* w = find(label);
  if (!w) return;
  const std::string script = "window.__QC__&&window.__QC__.onChannel(" + std::to_string(channel) + "," +
                             std::to_string(index) + "," + message.dump(-1, ' ', true, Json::error_handler_t::replace) +
                             "," + (end ? "true" : "false") + ")";
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkPlatform::set_command_handler(CommandHandler handler) {
  impl_->channel.set_command_handler(std::move(handler));
}

void GtkPlatform::emit_all(const std::string& event, const Json& payload) {
  auto send = [this, event, payload] {
    for (auto& [label, w] : impl_->windows) impl_->deliver(*w, event, payload);
  };
  if (on_ui_thread()) {
    send();
  } else {
    post_to_ui(send);
  }
}

void GtkPlatform::emit_to(const std::string& window, const std::string& event, const Json& payload) {
  auto send = [this, window, event, payload] {
    if (Window* w = impl_->find(window)) impl_->deliver(*w, event, payload);
  };
  if (on_ui_thread()) {
    send();
  } else {
    post_to_ui(send);
  }
}

bool GtkPlatform::open_deep_link_args(const std::vector<std::string>& args) {
  return impl_->channel.open_deep_link_args(args);
}

void GtkPlatform::set_updater(std::shared_ptr<UpdaterExtension> updater) {
  impl_->updater = updater;
  impl_->channel.set_updater(std::move(updater));
}

}  // namespace qc::platform::gtk
