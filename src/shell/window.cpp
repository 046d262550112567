#include "shell/window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <utility>

#include "platform/json.h"
#include "platform/log.h"
#include "frontend_assets/assets.h"
#include "shell/desktop_notice.h"
#include "shell/main_thread.h"
#include "shell/page_module_folder.h"
#include "shell/page_scripts.h"

namespace qv::shell {

namespace {

// Only the app's own scheme: Quasar sets inline styles, so styles may be inline; scripts may not.
constexpr const char* kContentSecurityPolicy =
    "default-src quelvorin:; script-src quelvorin:; style-src quelvorin: 'unsafe-inline'; "
    "img-src quelvorin: data:; font-src quelvorin: data:; connect-src quelvorin:; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-src 'none'";

const std::string kIndexPage = std::string(kAppOrigin) + "/index.html";

std::string BaseMimeType(std::string_view mime_type) {
  return std::string(mime_type.substr(0, mime_type.find(';')));
}

}  // namespace

// A file dialog a worker waits for; answered exactly once, by the dialog or by the window closing.
struct Window::DialogRequest {
  std::promise<std::string> promise;
  std::atomic<bool> answered{false};
  void Answer(std::string path) {
    if (!answered.exchange(true)) promise.set_value(std::move(path));
  }
};

// The GTK and WebKit signal handlers; each gets the Window as its user data.
struct WindowCallbacks {
  static void ServeScheme(WebKitURISchemeRequest* request, gpointer data) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (IsAppUri(uri) && path != nullptr && IsAnswerPath(path)) {
      static_cast<Window*>(data)->courier_.ServeAnswer(request, path);
      return;
    }
    const EmbeddedAsset* asset =
        IsAppUri(uri) ? FindEmbeddedAsset(webkit_uri_scheme_request_get_path(request)) : nullptr;
    if (asset == nullptr) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri ? uri : "");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The bytes live for the whole process: the stream borrows them.
    GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(),
                                                               static_cast<gssize>(asset->bytes.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    webkit_uri_scheme_response_set_content_type(response, BaseMimeType(asset->mime_type).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static gboolean DecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // An answer's address is fetched by the page, never shown in its place.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && IsAppUri(uri) &&
        !IsAnswerPath(std::string_view(uri).substr(std::strlen(kAppOrigin)))) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);  // other origins and new windows are refused
    }
    return TRUE;
  }

  static gboolean DenyPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  static void LoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<Window*>(data);
    // A page loaded again has lost the calls of the one before: their answers would never be fetched.
    if (event == WEBKIT_LOAD_STARTED) window->courier_.ForgetAnswers();
    if (event == WEBKIT_LOAD_FINISHED && IsAppUri(webkit_web_view_get_uri(view))) window->app_.domReady(window);
  }

  static void WebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    static_cast<Window*>(data)->PageProcessEnded(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                                                  : "crashed");
  }

  static void ScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    static_cast<Window*>(data)->ReceiveMessage(text);
    g_free(text);
  }

  static gboolean DeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    // Kept open while a send runs: the page asks the user and closes through CloseWindow.
    if (window->app_.beforeClose(window)) return TRUE;
    window->Closing();
    return FALSE;
  }

  static void Destroyed(GtkWidget*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->Closing();
    window->window_ = nullptr;
    window->view_ = nullptr;
    gtk_main_quit();
  }

  // The session ending (SIGTERM) or Ctrl+C in a terminal closes the window the way the user would, so the
  // hooks run and the database is closed; the window smoke test closes it this way too.
  static gboolean StopSignal(gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->app_.AllowClose();  // the session is ending: no question can hold it up
    if (window->window_ != nullptr) gtk_window_close(GTK_WINDOW(window->window_));
    return G_SOURCE_CONTINUE;
  }

  static void DialogResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* request = static_cast<std::shared_ptr<Window::DialogRequest>*>(data);
    std::string path;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        path = chosen;
        g_free(chosen);
      }
    }
    (*request)->Answer(std::move(path));
    delete request;
    g_object_unref(dialog);
  }
};

std::string Window::PageModuleFolder() const {
  char* executable = g_file_read_link("/proc/self/exe", nullptr);
  if (executable == nullptr) return "";
  char* folder = g_path_get_dirname(executable);
  std::string path = FindPageModuleFolder(folder);
  g_free(folder);
  g_free(executable);
  return path;
}

Window::Window(App& app, BridgeEntry entry, WindowSettings settings)
    : app_(app),
      entry_(std::move(entry)),
      settings_(settings),
      courier_([this] { return ShowsAppPage() ? view_ : nullptr; }) {}

Window::~Window() {
  courier_.Cancel();  // before the view goes: no reply may find the window half gone
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void Window::Build() {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, kScheme, WindowCallbacks::ServeScheme, this, nullptr);
  if (const std::string modules = PageModuleFolder(); !modules.empty()) {
    Log("Loading the page module from " + modules);
    webkit_web_context_set_web_extensions_directory(context, modules.c_str());
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Without both, WebKitGTK skips top-level navigation to the scheme and module scripts fail.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::quelvorin", G_CALLBACK(WindowCallbacks::ScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler(content, "quelvorin");

  WebKitSettings* web_settings = webkit_settings_new();
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(web_settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(web_settings, TRUE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(web_settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(web_settings, FALSE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "settings", web_settings, "default-content-security-policy",
                                       kContentSecurityPolicy, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  g_object_unref(web_settings);
  webkit_web_view_set_zoom_level(view_, settings_.zoom);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(WindowCallbacks::DecidePolicy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(WindowCallbacks::DenyPermission), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(WindowCallbacks::LoadChanged), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(WindowCallbacks::WebProcessTerminated), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), settings_.title);
  gtk_window_set_default_size(GTK_WINDOW(window_), settings_.width, settings_.height);
  GdkGeometry limits{};
  limits.min_width = settings_.min_width;
  limits.min_height = settings_.min_height;
  limits.max_width = settings_.max_width;
  limits.max_height = settings_.max_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &limits,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(WindowCallbacks::DeleteEvent), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(WindowCallbacks::Destroyed), this);
  ViewBuilt(view_, courier_);
}

void Window::Present() {
  if (window_ != nullptr) gtk_window_present(GTK_WINDOW(window_));
}

Status Window::Run() {
  Build();
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  // ctx is set before the page exists, so no call can find it empty.
  app_.startup(this);
  guint terminate = g_unix_signal_add(SIGTERM, WindowCallbacks::StopSignal, this);
  guint interrupt = g_unix_signal_add(SIGINT, WindowCallbacks::StopSignal, this);
  webkit_web_view_load_uri(view_, kIndexPage.c_str());
  gtk_widget_show_all(window_);
  gtk_main();
  g_source_remove(terminate);
  g_source_remove(interrupt);
  app_.shutdown(this);
  return Ok();
}

bool Window::WaitForCalls(int timeout_ms) {
  std::unique_lock lock(mutex_);
  return calls_done_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return calls_running_ == 0; });
}

void Window::Closing() {
  std::vector<std::shared_ptr<DialogRequest>> waiting;
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    waiting.swap(waiting_dialogs_);
  }
  for (auto& request : waiting) request->Answer("");  // a dialog that can no longer be shown is cancelled
}

// WebKit draws the page in a process of its own. When that process dies, a crash or the system ending it
// for memory, the window would stay blank while the back end and any send it runs carry on untouched: the
// page is loaded again. A page that keeps dying cannot be mended that way, so after three ends within a
// minute the window is left as it is.
void Window::PageProcessEnded(const char* why) {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(page_restarts_, [&](auto at) { return now - at > std::chrono::minutes(1); });
  if (page_restarts_.size() >= 3) {
    Log(std::string("The page's web process ") + why + " again; the page is not loaded again.");
    return;
  }
  page_restarts_.push_back(now);
  Log(std::string("The page's web process ") + why + "; loading the page again.");
  webkit_web_view_load_uri(view_, kIndexPage.c_str());
}

bool Window::ShowsAppPage() const { return view_ != nullptr && IsAppUri(webkit_web_view_get_uri(view_)); }

void Window::EvaluateInApp(const std::string& script) {
  if (!ShowsAppPage()) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void Window::ReceiveMessage(std::string message) {
  if (!ShowsAppPage()) return;
  // The arguments stay text, read as the method decodes them: a large call never becomes a tree. The
  // reader's depth limit keeps a hostile message from exhausting the stack.
  const std::optional<CallMessage> call = ReadCallMessage(message);
  if (!call || !call->id.is_number_integer()) {
    Log("Bridge: ignored a message without a call id");
    return;
  }
  const int64_t id = call->id.get<int64_t>();
  if (!call->method) {
    EvaluateInApp(SettleScript(id, false, JsString("bridge: the call names no method")));
    return;
  }
  std::string method = *call->method;
  {
    std::lock_guard lock(mutex_);
    ++calls_running_;
  }
  std::thread([this, id, method = std::move(method), message = std::move(message), call = *call]() mutable {
    courier_.Carry(id, [&](RowsReadObserver* rows_read) {
      return entry_.Answer(method, call.ArgumentsIn(message), rows_read).outcome;  // the message moved, not its text
    });
    std::lock_guard lock(mutex_);
    if (--calls_running_ == 0) calls_done_.notify_all();
  }).detach();
}

void Window::Emit(std::string_view name, std::string_view json_value) {
  PostToMainThread([this, script = EmitScript(name, json_value)] { EvaluateInApp(script); });
}

void Window::CloseWindow() {
  PostToMainThread([this] {
    if (window_ != nullptr) gtk_window_close(GTK_WINDOW(window_));
  });
}

Status Window::DesktopNotice(const std::string& title, const std::string& body) {
  PostToMainThread([this, title, body] {
    // A user looking at the window has the page's own notice.
    if (window_ == nullptr || gtk_window_is_active(GTK_WINDOW(window_))) return;
    SendDesktopNotice(title, body, [this] { Present(); });
  });
  return {};
}

Status Window::OpenFolder(const std::string& folder) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
  if (uri != nullptr) {
    g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
  }
  if (error == nullptr) return {};
  Error failed{"opening " + folder + ": " + error->message};
  g_error_free(error);
  return failed;
}

std::string Window::SaveFileDialog(const DialogOptions& options) { return ShowDialog(true, options); }
std::string Window::OpenFileDialog(const DialogOptions& options) { return ShowDialog(false, options); }

std::string Window::ShowDialog(bool save, const DialogOptions& options) {
  auto request = std::make_shared<DialogRequest>();
  std::future<std::string> answer = request->promise.get_future();
  {
    std::lock_guard lock(mutex_);
    if (!open_) return "";
    waiting_dialogs_.push_back(request);
  }
  PostToMainThread([this, save, options, request] { OpenNativeDialog(save, options, request); });
  std::string path = answer.get();
  std::lock_guard lock(mutex_);
  std::erase(waiting_dialogs_, request);
  return path;
}

void Window::OpenNativeDialog(bool save, const DialogOptions& options, std::shared_ptr<DialogRequest> request) {
  if (window_ == nullptr || request->answered) {
    request->Answer("");
    return;
  }
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options.title.c_str(), GTK_WINDOW(window_),
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_create_folders(chooser, options.can_create_directories);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!options.default_file_name.empty()) gtk_file_chooser_set_current_name(chooser, options.default_file_name.c_str());
  }
  for (const FileFilter& filter : options.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.display_name.c_str());
    std::string_view patterns = filter.pattern;
    while (!patterns.empty()) {
      std::size_t end = patterns.find(';');
      std::string pattern(patterns.substr(0, end));
      if (!pattern.empty()) gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
      patterns = end == std::string_view::npos ? std::string_view() : patterns.substr(end + 1);
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // the chooser takes the floating reference
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Answered from the response signal; a nested loop (gtk_native_dialog_run) would run other callbacks.
  g_signal_connect(dialog, "response", G_CALLBACK(WindowCallbacks::DialogResponse),
                   new std::shared_ptr<DialogRequest>(std::move(request)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace qv::shell
