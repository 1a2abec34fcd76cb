// The least a window showing the program's login page can cost: one GTK window with one WebKitGTK
// web view at WebKit's default settings, serving the program's own embedded front end under the
// same policy. The memory benchmark measures it beside the program.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "app/assets.h"
#include "app/assets_serving.h"
#include "wrenlow/build_settings.h"

namespace {

constexpr const char* kScheme = "bare";
constexpr const char* kOrigin = "bare://localhost";

const wrenlow::app::EmbeddedAssetTable& table() {
  static const wrenlow::app::EmbeddedAssetTable assets = wrenlow::app::embedded_asset_table();
  return assets;
}

void fail(WebKitURISchemeRequest* request, const char* text) {
  GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, text);
  webkit_uri_scheme_request_finish_error(request, e);
  g_error_free(e);
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  auto r = wrenlow::app::serve_asset(table(), wrenlow::settings::kContentSecurityPolicy,
                                     webkit_uri_scheme_request_get_path(request));
  if (!r.ok()) return fail(request, r.error().c_str());
  auto* body = new std::string(std::move(r->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, r->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Module scripts load in CORS mode.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
  if (r->content_security_policy)
    soup_message_headers_append(headers, "Content-Security-Policy", r->content_security_policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), wrenlow::settings::kWindowWidth, wrenlow::settings::kWindowHeight);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(kOrigin) + "/").c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
