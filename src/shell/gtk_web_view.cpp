// Window "main" and its web view: the page's storage where the program keeps it, the page served
// from the program's page files over the shell's own scheme, every other navigation refused, and
// the window's events handed to the program.
#include <libsoup/soup.h>

#include "shell/gtk_shell.h"
#include "shell/gtk_shell_state.h"

namespace wrenlow::shell {
namespace {

const std::string kOriginPrefix = std::string(kPageOrigin) + "/";

bool is_own_page(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return u == kPageOrigin || u.substr(0, kOriginPrefix.size()) == kOriginPrefix;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_own_page(uri)) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  const auto& page_files = shell->description().page_files;
  Result<app::PageFile> r = page_files ? page_files(webkit_uri_scheme_request_get_path(request))
                                       : Result<app::PageFile>(err("the program serves no page"));
  if (!r.ok()) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, r.error().c_str());
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  auto* body = new std::string(std::move(r->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, r->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Module scripts load in CORS mode; the page's own origin is the only one allowed.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kPageOrigin).c_str());
  if (r->content_security_policy)
    soup_message_headers_append(headers, "Content-Security-Policy", r->content_security_policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_own_page(uri))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<GtkShell*>(self)->on_page_message(value, reply);
  return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  bool prevented = false;
  app::WindowEvent event{app::WindowEventKind::CloseRequested, app::Prevention(prevented)};
  shell->dispatch_window_event(event);
  return prevented ? TRUE : FALSE;
}

// The page (or, in a test build, the automation driver ending its session) asks to close.
void on_web_view_close(WebKitWebView* view, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (webkit_web_view_is_controlled_by_automation(view)) {
    gtk_widget_destroy(GTK_WIDGET(shell->window()));
    return;
  }
  bool prevented = false;
  app::WindowEvent event{app::WindowEventKind::CloseRequested, app::Prevention(prevented)};
  shell->dispatch_window_event(event);
  if (!prevented) gtk_widget_destroy(GTK_WIDGET(shell->window()));
}

gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer self) {
  app::WindowEvent event{e->in ? app::WindowEventKind::Focused : app::WindowEventKind::Unfocused, std::nullopt};
  static_cast<GtkShell*>(self)->dispatch_window_event(event);
  return FALSE;
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<GtkShell*>(self)->web_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  const app::ShellDescription& d = shell->description();
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, d.product_name.c_str());
  webkit_application_info_set_version(info, guint64(d.version_major), guint64(d.version_minor),
                                      guint64(d.version_patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), self);
}

}  // namespace

bool GtkShell::page_is_local() const { return web_view_ && is_own_page(webkit_web_view_get_uri(web_view_)); }

void GtkShell::configure_web_context() {
  // Storage in the program's folder survives a restart; without one the page still runs, with
  // storage for this run only.
  WebKitWebsiteDataManager* manager = nullptr;
  if (description_.storage_folder) {
    const std::filesystem::path& dir = *description_.storage_folder;
    manager = webkit_website_data_manager_new("base-data-directory", (dir / "data").c_str(), "base-cache-directory",
                                              (dir / "cache").c_str(), nullptr);
  } else {
    manager = webkit_website_data_manager_new_ephemeral();
  }
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());

  if (const auto& trusted = description_.trusted_test_certificate) {
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(trusted->file.c_str(), &error);
    if (certificate == nullptr) {
      g_warning("test certificate %s not loaded: %s", trusted->file.c_str(), error->message);
      g_error_free(error);
    } else {
      for (const std::string& host : trusted->hosts)
        webkit_web_context_allow_tls_certificate_for_host(web_context_, certificate, host.c_str());
      g_object_unref(certificate);
    }
  }

  if (description_.allow_automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

Status<> GtkShell::create_main_window() {
  if (!description_.main_window) return {};
  const app::WindowSpec* config = &*description_.main_window;
  configure_web_context();

  content_manager_ = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(kIpcBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_manager_, script);
  webkit_user_script_unref(script);
  g_signal_connect(content_manager_, (std::string("script-message-with-reply-received::") + kIpcHandlerName).c_str(),
                   G_CALLBACK(on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_, kIpcHandlerName,
                                                                              nullptr))
    return err("cannot register the page's message handler");

  WebKitSettings* web_settings = webkit_settings_new();
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(web_settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(web_settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(web_settings, FALSE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(web_settings, FALSE);
  // Compositing keeps a backing store per layer and, without a GPU, composites on many software
  // threads; painting this page straight into one surface looks the same and takes about 170 MB
  // less memory and a fraction of the processor time.
  webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                           content_manager_, "settings", web_settings, "is-controlled-by-automation",
                                           description_.allow_automation ? TRUE : FALSE, nullptr));
  g_object_unref(web_settings);
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(web_view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(web_view_, "close", G_CALLBACK(on_web_view_close), this);
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                     if (e == WEBKIT_LOAD_COMMITTED) static_cast<GtkShell*>(self)->on_page_committed();
                   }),
                   this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config->title.c_str());
  gtk_window_set_default_size(window_, config->width, config->height);
  if (config->min_width || config->min_height) {
    GdkGeometry hints{};
    hints.min_width = config->min_width.value_or(0);
    hints.min_height = config->min_height.value_or(0);
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window_, config->resizable);
  gtk_window_set_decorated(window_, config->decorations);
  gtk_window_set_deletable(window_, config->closable);
  if (config->center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (config->theme)
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 *config->theme == app::WindowTheme::Dark ? TRUE : FALSE, nullptr);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer self) {
                     static_cast<GtkShell*>(self)->on_window_state(e->new_window_state);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<GtkShell*>(self)->on_window_destroyed(); }),
                   this);

  webkit_web_view_load_uri(web_view_, kOriginPrefix.c_str());
  gtk_widget_show(GTK_WIDGET(web_view_));
  if (config->visible) {
    gtk_widget_show(GTK_WIDGET(window_));
    if (config->focus) gtk_window_present(window_);
  }
  return {};
}

}  // namespace wrenlow::shell
