// The native window: GTK 3 with a WebKitGTK view on the panel server.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

// Built as a module of its own (tekura-window.so): GTK and WebKit bring some 40 MB of libraries that
// the headless agent must not pay for. Only the program's loader (window_loader_linux.cpp) calls it.
namespace tekura::gtk_window {
int run_window(const std::string& url);
}

namespace tekura::gtk_window {
namespace {

gboolean allow_notifications(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  return FALSE;  // everything else keeps WebKit's default answer (deny)
}

}  // namespace

}  // namespace tekura::gtk_window

// Entry point the program looks up after loading this module.
extern "C" int tekura_run_window(const char* url) { return tekura::gtk_window::run_window(url); }

namespace tekura::gtk_window {

int run_window(const std::string& url) {
  if (!gtk_init_check(nullptr, nullptr)) return -1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Tekura Printer");
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  GdkGeometry hints{};
  hints.min_width = 900;
  hints.min_height = 600;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);

  GtkWidget* view = webkit_web_view_new();
  // alert() and confirm() already show native GTK dialogs in WebKitGTK; notifications need consent.
  g_signal_connect(view, "permission-request", G_CALLBACK(allow_notifications), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_main();
  return 0;
}

}  // namespace tekura::gtk_window
