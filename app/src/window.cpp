#include "window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>

#include "app_info.hpp"

namespace vuk_app {

namespace {

std::atomic<GtkWidget*> main_window{nullptr};

gboolean present_window(gpointer) {
  if (GtkWidget* w = main_window.load()) gtk_window_present(GTK_WINDOW(w));
  return G_SOURCE_REMOVE;
}

gboolean quit_loop(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// Only the bridge's own pages are shown; any other navigation is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer origin_prefix) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitURIRequest* req = webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav));
  const char* uri = webkit_uri_request_get_uri(req);
  const char* prefix = static_cast<const char*>(origin_prefix);
  if (uri && g_str_has_prefix(uri, prefix)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

bool init_window_system(int& argc, char**& argv) { return gtk_init_check(&argc, &argv); }

void run_main_window(const std::string& url, const std::filesystem::path& data_dir) {
  std::string data = (data_dir / "data").string();
  std::string cache = (data_dir / "cache").string();
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  GtkWidget* view = webkit_web_view_new_with_context(context);

  // The page's origin: scheme, host and port up to the first slash of the path.
  auto scheme_end = url.find("://");
  auto path_start = url.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
  static std::string origin_prefix;
  origin_prefix = url.substr(0, path_start) + "/";
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), origin_prefix.data());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, kWindowLabel);
  gtk_window_set_title(GTK_WINDOW(window), kWindowTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     main_window.store(nullptr);
                     gtk_main_quit();
                   }),
                   nullptr);
  main_window.store(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  g_object_unref(context);
  g_object_unref(manager);
}

void focus_main_window() { g_idle_add(present_window, nullptr); }

void quit_main_window() { g_idle_add(quit_loop, nullptr); }

}  // namespace vuk_app
