// The least a window showing the program's page can cost: one GTK window with one WebKitGTK web
// view at WebKit's default settings, serving the program's own embedded front end under the same
// policy. The memory benchmark measures it beside the program.
//
//   wrenlow_bare_web_view [--session FILE]
//
// As the program's test build does, it accepts from the gateway's host the server certificate its
// test settings name (the fake world's), which no authority it knows issued.
//
// --session FILE: a signed-in session as the program's page remembers it (its stored-session
// record, JSON). Outside the program's window the page keeps that record in local storage, so it
// is put there before the page's scripts run and the page opens signed in, as the program does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "app/assets.h"
#include "app/assets_serving.h"
#include "base/path_text.h"
#include "base/web_url.h"
#include "test_settings.h"
#include "wrenlow/build_settings.h"

namespace {

constexpr const char* kScheme = "bare";
constexpr const char* kOrigin = "bare://localhost";
// The local-storage key of the page's remembered session (frontend/src/session/sessionStore.ts).
constexpr const char* kSessionStorageKey = "wrenlow_remembered_session_v1";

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

// A script that stores the session record where the page looks for it, before the page runs.
std::string session_script(const char* file) {
  gchar* text = nullptr;
  GError* error = nullptr;
  if (!g_file_get_contents(file, &text, nullptr, &error)) {
    g_printerr("cannot read %s: %s\n", file, error->message);
    g_error_free(error);
    return {};
  }
  // The record is the page's own JSON text; as a script literal it needs no quoting.
  std::string script = std::string("localStorage.setItem('") + kSessionStorageKey + "', JSON.stringify(" + text + "));";
  g_free(text);
  return script;
}

void trust_test_certificate(WebKitWebContext* context) {
  const auto locations = wrenlow::test_settings::process_service_locations();
  if (!locations) {
    g_printerr("%s\n", locations.error().c_str());
    return;
  }
  const auto gateway = wrenlow::parse_absolute_url(wrenlow::settings::kGatewayOrigin);
  if (!locations->trusted_certificate || !gateway || !gateway->host) return;
  const std::string file = wrenlow::path_to_utf8(*locations->trusted_certificate);
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(file.c_str(), &error);
  if (certificate == nullptr) {
    g_printerr("test certificate %s not loaded: %s\n", file.c_str(), error->message);
    g_error_free(error);
    return;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, gateway->host->c_str());
  g_object_unref(certificate);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::string session;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--session") session = session_script(argv[i + 1]);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  trust_test_certificate(context);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), wrenlow::settings::kWindowWidth, wrenlow::settings::kWindowHeight);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!session.empty()) {
    WebKitUserScript* script = webkit_user_script_new(session.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(kOrigin) + "/").c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
