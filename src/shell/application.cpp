#include "shell/application.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <expected>
#include <string>

#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/events.hpp"
#include "shell/glib_handle.hpp"
#include "shell/main_loop.hpp"

namespace vpm::shell {
namespace {

constexpr int kDefaultWidth = 900;
constexpr int kDefaultHeight = 820;
constexpr int kMinWidth = 560;
constexpr int kMinHeight = 480;
constexpr const char* kDataFolder = "vessik-plugins-manager";
// The page's background (--bg in ui/style.css): the window and the view show it
// from their first frame, before the page has drawn anything.
constexpr GdkRGBA kPageBackground{0x18 / 255.0, 0x1b / 255.0, 0x20 / 255.0, 1.0};
constexpr const char* kWindowStyle = "window#main { background-color: #181b20; }";

// Only what the page uses: one local page of text, pictures, scripts and local
// storage. No media, WebGL, WebAudio or WebRTC, no back-forward cache (the view never
// leaves its page), and no compositing on the graphics card, which under software
// rendering costs memory and start-up time and gains nothing for a list of cards.
// Set by name: a property that this WebKitGTK lacks or has retired is left alone.
ObjectHandle<WebKitSettings> page_settings() {
  ObjectHandle<WebKitSettings> settings(webkit_settings_new());
  GObjectClass* type = G_OBJECT_GET_CLASS(settings.get());
  for (const char* off :
       {"enable-webgl", "enable-webaudio", "enable-media", "enable-media-stream", "enable-mediasource",
        "enable-encrypted-media", "enable-webrtc", "enable-page-cache", "enable-site-specific-quirks",
        "enable-html5-database", "enable-dns-prefetching", "enable-back-forward-navigation-gestures"}) {
    if (g_object_class_find_property(type, off) != nullptr) g_object_set(settings.get(), off, FALSE, nullptr);
  }
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

void paint_window_background(GtkWidget* window) {
  const ObjectHandle<GtkCssProvider> style(gtk_css_provider_new());
  gtk_css_provider_load_from_data(style.get(), kWindowStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window), GTK_STYLE_PROVIDER(style.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

[[noreturn]] void leave(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Command threads may still be running and use static objects: leaving without
  // running static destructors keeps them from finding those objects destroyed.
  _exit(code);
}

[[noreturn]] void fail_to_start(const std::string& reason) {
  std::fprintf(stderr, "%s could not start: %s\n", VPM_APP_NAME, reason.c_str());
  leave(1);
}

std::vector<commands::CommandSpec> all_commands(std::vector<commands::CommandSpec> extra) {
  auto table = commands::app_commands();
  for (auto& command : extra) table.push_back(std::move(command));
  return table;
}

class Application {
 public:
  explicit Application(Options options)
      : automation_(options.automation),
        table_(commands::Context{events_, platform::system_platform(), [this](int code) { quit(code); }},
               all_commands(std::move(options.extra_commands))),
        bridge_(table_, events_) {}

  std::expected<void, std::string> open();

  // Any thread: closes the window on the main loop and ends with the code.
  void quit(int code) {
    exit_code_ = code;
    post_to_main([this] { close(); });
  }

  int exit_code() const { return exit_code_; }

 private:
  ObjectHandle<WebKitWebContext> make_context();
  void close() {
    if (window_ != nullptr) {
      gtk_widget_destroy(window_);
    } else {
      gtk_main_quit();
    }
  }

  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer);
  static gboolean on_signal(gpointer self);

  bool automation_;
  EventQueue events_;
  commands::CommandTable table_;
  Bridge bridge_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<int> exit_code_{0};
};

ObjectHandle<WebKitWebContext> Application::make_context() {
  // Local storage (the page keeps its language there) lives in the application's own
  // folders, so it outlasts the process.
  const StringHandle data_dir(g_build_filename(g_get_user_data_dir(), kDataFolder, nullptr));
  const StringHandle cache_dir(g_build_filename(g_get_user_cache_dir(), kDataFolder, nullptr));
  const ObjectHandle<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
  ObjectHandle<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data.get()));
  if (!context) return context;
  register_page_scheme(context.get());
  // One page, served from memory: no room kept for pages or resources of the web.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  if (automation_) {
    webkit_web_context_set_automation_allowed(context.get(), TRUE);
    g_signal_connect(context.get(), "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       // The session drives the one window there is.
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer app) {
                                          return static_cast<Application*>(app)->view_;
                                        }),
                                        self);
                     }),
                     this);
  }
  return context;
}

std::expected<void, std::string> Application::open() {
  const auto context = make_context();
  if (!context) return std::unexpected("cannot create the web context");
  const ObjectHandle<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const auto settings = page_settings();
  // The view holds its own references to all three; the window takes the view's floating one.
  GtkWidget* view = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager", content.get(), "settings",
      settings.get(), "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  if (view == nullptr || !WEBKIT_IS_WEB_VIEW(view)) return std::unexpected("cannot create the web view");
  view_ = WEBKIT_WEB_VIEW(view);
  webkit_web_view_set_background_color(view_, &kPageBackground);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window_ == nullptr) return std::unexpected("cannot create the window");
  gtk_widget_set_name(window_, "main");
  paint_window_background(window_);
  gtk_window_set_role(GTK_WINDOW(window_), "main");
  gtk_window_set_title(GTK_WINDOW(window_), VPM_APP_NAME);
  gtk_window_set_default_size(GTK_WINDOW(window_), kDefaultWidth, kDefaultHeight);
  GdkGeometry limits{};
  limits.min_width = kMinWidth;
  limits.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window_), view);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  if (automation_) {
    // Ending the WebDriver session closes the view: that ends the application.
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window_);
  }

  bridge_.attach(view_);
  events_.attach(view_);
  g_unix_signal_add(SIGTERM, on_signal, this);
  g_unix_signal_add(SIGINT, on_signal, this);

  webkit_web_view_load_uri(view_, page_address("index.html").c_str());
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
  gtk_widget_grab_focus(view);
  return {};
}

void Application::on_destroy(GtkWidget*, gpointer self) {
  auto* app = static_cast<Application*>(self);
  app->bridge_.detach();
  app->events_.detach();
  app->window_ = nullptr;
  app->view_ = nullptr;
  gtk_main_quit();
}

gboolean Application::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  // The window shows the application's page and nothing else: another address would
  // get the page's global object and with it the commands. Links to the web go
  // through the open_site command instead.
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool own = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
                   std::string_view(uri).starts_with(page_address(""));
  if (own) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean Application::on_signal(gpointer self) {
  static_cast<Application*>(self)->close();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void run(int argc, char** argv, Options options) {
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = g_getenv("DISPLAY");
    fail_to_start(std::string("cannot open the display") +
                  (display != nullptr && *display != '\0' ? std::string(" ") + display : ""));
  }
  // Never destroyed: command threads that outlive the loop still reach the table and
  // the event queue through it.
  auto* app = new Application(std::move(options));
  if (auto opened = app->open(); !opened) fail_to_start(opened.error());
  gtk_main();
  leave(app->exit_code());
}

}  // namespace vpm::shell
