// The framework's event and dialog commands answer alike on both desktop backends: one table of
// calls, each made from a window's page through the backend's own way in, each answer compared as
// the page reads it. The GTK half posts the messages from real web views, so it needs a display
// (ctest runs this binary under Xvfb); without one it is skipped.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/channel.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/headless/headless_platform.h"

namespace qc::platform {
namespace {

struct Case {
  std::string window;
  std::string command;
  Json args;
  std::string answer;  // as the page reads it
};

// In order: listener ids are handed out one after another, whichever window asks.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"main", "plugin:event|listen", {{"event", "watcher:error"}}, R"({"ok":true,"value":1})"},
      {"mini", "plugin:event|listen", {{"event", "mini:status"}}, R"({"ok":true,"value":2})"},
      // "mini" hears only its own area's events: the grant lets the call in, the event rule refuses.
      {"mini",
       "plugin:event|listen",
       {{"event", "watcher:error"}},
       R"({"ok":false,"error":"Command plugin:event|listen not allowed by ACL"})"},
      {"main",
       "plugin:event|listen",
       {{"event", "two words"}},
       R"({"ok":false,"error":"invalid args `event` for command `listen`: invalid event name"})"},
      {"main", "plugin:event|listen", Json::object(),
       R"({"ok":false,"error":"invalid args `event` for command `listen`: invalid event name"})"},
      {"main", "plugin:event|unlisten", {{"eventId", 1}}, R"({"ok":true,"value":null})"},
      {"main",
       "plugin:event|unlisten",
       {{"eventId", "1"}},
       R"({"ok":false,"error":"invalid args `eventId` for command `unlisten`: expected an event id"})"},
      {"mini", "plugin:dialog|open", Json::object(),
       R"({"ok":false,"error":"Command plugin:dialog|open not allowed by ACL"})"},
      // The user cancels the chooser.
      {"main",
       "plugin:dialog|open",
       {{"options", {{"title", "Choose a project"}, {"directory", true}}}},
       R"({"ok":true,"value":null})"},
      {"main", "plugin:dialog|save", Json::object(),
       R"({"ok":false,"error":"Command plugin:dialog|save not allowed by ACL"})"},
      // Granted, but not one of the framework commands this program has.
      {"main", "plugin:process|exit", Json::object(),
       R"({"ok":false,"error":"Command plugin:process|exit not found"})"},
      // Arguments that are not a record end at the channel's one error boundary, not the loop's.
      {"main", "plugin:shell|open", Json::array({1}),
       R"({"ok":false,"error":"[json.exception.type_error.306] cannot use value() with array"})"},
  };
  return table;
}

std::string as_page_reads(const Answer& a) {
  return std::string(a.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)") + answer_text(a) + "}";
}

struct Seen {
  std::vector<std::string> answers;
  std::vector<std::string> dialog_titles;
};

Seen run_headless() {
  HeadlessPlatform desktop;
  desktop.use_configured_access();  // as companion-devtool runs it
  Seen seen;
  for (const auto& c : cases()) {
    // The arguments as read from text, the way companion-devtool and a page hand them over.
    seen.answers.push_back(as_page_reads(desktop.invoke_and_wait(c.command, Json::parse(c.args.dump()), c.window)));
  }
  for (const auto& call : desktop.calls_of("open_file_dialog")) seen.dialog_titles.push_back(call.args.at("title"));
  return seen;
}

WebKitWebView* view_of(const std::string& label) {
  WebKitWebView* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    GtkWindow* window = GTK_WINDOW(w->data);
    const char* role = gtk_window_get_role(window);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (role && label == role && child && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  return found;
}

// Cancels the file chooser once it is up, and notes its title.
gboolean cancel_chooser(gpointer data) {
  auto* seen = static_cast<Seen*>(data);
  GList* windows = gtk_window_list_toplevels();
  bool cancelled = false;
  for (GList* w = windows; w; w = w->next) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    const char* title = gtk_window_get_title(GTK_WINDOW(w->data));
    seen->dialog_titles.push_back(title ? title : "");
    gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
    cancelled = true;
    break;
  }
  g_list_free(windows);
  return cancelled ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

// Posts the table's messages one after another from the pages, the way the interface does.
struct GtkRun {
  gtk::GtkPlatform& platform;
  Seen seen;
  std::size_t next = 0;

  void start() {
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          auto* run = static_cast<GtkRun*>(data);
          for (const char* label : {"main", "mini"}) {
            WebKitWebView* view = view_of(label);
            if (!view || webkit_web_view_is_loading(view) || !webkit_web_view_get_uri(view)) return G_SOURCE_CONTINUE;
          }
          run->post_next();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void post_next() {
    if (next == cases().size()) {
      platform.exit(0);
      return;
    }
    const Case& c = cases()[next];
    const std::string message = Json{{"cmd", c.command}, {"args", c.args}}.dump();
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "message", "s", message.c_str());
    if (c.command == "plugin:dialog|open" && c.window == "main") g_timeout_add(100, cancel_chooser, &seen);
    webkit_web_view_call_async_javascript_function(
        view_of(c.window), "return window.webkit.messageHandlers.qc.postMessage(message);", -1,
        g_variant_dict_end(&arguments), gtk::kBridgeWorld, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* run = static_cast<GtkRun*>(data);
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (value) {
            char* text = jsc_value_to_string(value);
            run->seen.answers.emplace_back(text ? text : "");
            g_free(text);
            g_object_unref(value);
          } else {
            run->seen.answers.push_back(std::string("script failed: ") + (error ? error->message : "?"));
            if (error) g_error_free(error);
          }
          ++run->next;
          run->post_next();
        },
        this);
  }
};

Seen run_gtk() {
  // Everything the backend writes (its web view storage, the link handler's entry) stays here.
  const auto home = std::filesystem::temp_directory_path() / ("qc-channel-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", home.c_str(), 1);

  gtk::GtkPlatform platform(gtk::embedded_options({"quenbrix-companion"}));
  GtkRun run{platform, {}, 0};
  // Pages of our origin that load nothing else, so that no interface code calls in between.
  WindowSpec main;
  main.label = "main";
  main.url = "channel-table";
  WindowSpec mini = main;
  mini.label = "mini";
  // Made before the loop runs, so that the loop does not make the configured main window.
  EXPECT_TRUE(platform.create_window(main));
  EXPECT_TRUE(platform.create_window(mini));
  const int code = platform.run([&] {
    run.start();
    g_timeout_add_seconds(
        60,
        [](gpointer data) -> gboolean {
          ADD_FAILURE() << "the table did not finish in time";
          static_cast<gtk::GtkPlatform*>(data)->exit(1);
          return G_SOURCE_REMOVE;
        },
        &platform);
  });
  EXPECT_EQ(code, 0);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return run.seen;
}

class ChannelOnBothBackends : public ::testing::TestWithParam<std::string> {};

TEST_P(ChannelOnBothBackends, AnswerTheTableAlike) {
  Seen seen;
  if (GetParam() == "headless") {
    seen = run_headless();
  } else {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (ctest runs this under Xvfb)";
    seen = run_gtk();
  }
  ASSERT_EQ(seen.answers.size(), cases().size());
  for (std::size_t i = 0; i < cases().size(); ++i) {
    const auto& c = cases()[i];
    EXPECT_EQ(seen.answers[i], c.answer) << c.window << " " << c.command << " " << c.args.dump();
  }
  // The dialog's options are read once, for both: the chooser shows the page's title.
  EXPECT_EQ(seen.dialog_titles, std::vector<std::string>{"Choose a project"});
}

INSTANTIATE_TEST_SUITE_P(Backends, ChannelOnBothBackends, ::testing::Values("headless", "gtk"),
                         [](const ::testing::TestParamInfo<std::string>& backend) { return backend.param; });

}  // namespace
}  // namespace qc::platform
