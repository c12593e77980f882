// The yardstick for the window benchmark: the smallest GTK3 window with a
// WebKitGTK 4.1 view, showing a small static page. It prints
// "drawn <milliseconds since the epoch>" once the page's first frame is drawn (the
// page's own clock, as the application's page reports it), then stays open until
// it is closed or sent SIGTERM, so that its memory can be read meanwhile.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>

namespace {

constexpr const char* kPage = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Minimal</title>
<style>body { font: 14px sans-serif; margin: 24px; } li { padding: 4px 0; }</style></head>
<body><h1>A static page</h1><ul><li>One</li><li>Two</li><li>Three</li></ul></body></html>
)HTML";

// Answers once the frame after the next animation frame has been drawn.
constexpr const char* kDrawn =
    "return await new Promise((done) => requestAnimationFrame(() => setTimeout(() => "
    "done(performance.timeOrigin + performance.now()))));";

void on_drawn(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    std::fprintf(stderr, "minimal_window: %s\n", error->message);
    g_error_free(error);
    gtk_main_quit();
    return;
  }
  std::printf("drawn %.3f\n", jsc_value_to_double(value));
  std::fflush(stdout);
  g_object_unref(value);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(view, kDrawn, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_drawn, nullptr);
}

gboolean on_term(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "minimal_window: cannot open the display\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The application's window size, so both draw the same area.
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 820);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_unix_signal_add(SIGTERM, on_term, nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
