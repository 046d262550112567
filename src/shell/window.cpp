#include "shell/window.h"

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <utility>

#include "platform/json.h"
#include "platform/log.h"
#include "platform/random_token.h"
#include "frontend_assets/assets.h"
#include "records/json_codec.h"
#include "shell/desktop_notice.h"
#include "shell/handover/page_protocol.h"
#include "shell/handover/row_list_packing.h"
#include "shell/handover/row_parts.h"
#include "shell/main_thread.h"
#include "shell/page_module_folder.h"
#include "workbook/rows_read_observer.h"

namespace qv::shell {

namespace {

// Only the app's own scheme: Quasar sets inline styles, so styles may be inline; scripts may not.
constexpr const char* kContentSecurityPolicy =
    "default-src quelvorin:; script-src quelvorin:; style-src quelvorin: 'unsafe-inline'; "
    "img-src quelvorin: data:; font-src quelvorin: data:; connect-src quelvorin:; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-src 'none'";

const std::string kAppPrefix = std::string(kAppOrigin) + "/";

bool IsAppUri(const char* uri) { return uri != nullptr && std::string_view(uri).starts_with(kAppPrefix); }

bool IsAnswerPath(std::string_view path) { return path.starts_with(kAnswerPath); }

// The secret part of an answer's address: 24 random bytes, so no other page can guess one.
std::string NewAnswerToken() { return RandomHexToken(24); }

// A JSON string literal holding `text`, also a valid JavaScript string literal: ASCII only, so neither
// U+2028/U+2029 nor a "</script>" can matter; invalid UTF-8 is replaced rather than passed on.
std::string JsString(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::string BaseMimeType(std::string_view mime_type) {
  return std::string(mime_type.substr(0, mime_type.find(';')));
}

struct Mapping {
  void* at;
  size_t size;
};

void Unmap(gpointer data) {
  auto* mapping = static_cast<Mapping*>(data);
  munmap(mapping->at, mapping->size);
  delete mapping;
}

// The contents of the file `fd` as bytes that unmap themselves; nullptr when they cannot be mapped.
GBytes* MappedBytes(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || status.st_size <= 0) return nullptr;
  const auto size = static_cast<size_t>(status.st_size);
  void* at = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (at == MAP_FAILED) return nullptr;
  return g_bytes_new_with_free_func(at, size, Unmap, new Mapping{at, size});
}

GBytes* OwnedBytes(JsonBuffer text) {
  size_t size = 0;
  char* bytes = text.Release(size);
  return g_bytes_new_with_free_func(bytes, size, std::free, bytes);
}

}  // namespace

std::string SettleScript(int64_t id, bool ok, std::string_view payload_json) {
  return "window.__quelvorin && window.__quelvorin.settle(" + std::to_string(id) + ", " +
         (ok ? "true" : "false") + ", " + JsString(payload_json) + ");";
}

std::string SettleFromScript(int64_t id, std::string_view address) {
  return "window.__quelvorin && window.__quelvorin.settleFrom(" + std::to_string(id) + ", " + JsString(address) +
         ");";
}

std::string EmitScript(std::string_view name, std::string_view value_json) {
  return "window.__quelvorin && window.__quelvorin.emit(" + JsString(name) + ", " + JsString(value_json) + ");";
}

// A file dialog a worker waits for; answered exactly once, by the dialog or by the window closing.
struct Window::DialogRequest {
  std::promise<std::string> promise;
  std::atomic<bool> answered{false};
  void Answer(std::string path) {
    if (!answered.exchange(true)) promise.set_value(std::move(path));
  }
};

// A large answer made ready for the page module on the call's worker: packing and sealing a workbook's rows
// takes a tenth of a second or more, which the main thread would otherwise spend not drawing the window.
struct Window::LargeAnswer {
  int fd = -1;  // the sealed file; -1 for none (also when there was no large answer)
  bool packed = false;
  // The text as written, which the page fetches instead if the module cannot take the file: kept for a
  // packed list of rows (the file holds the packed form) and when no file could be made.
  JsonBuffer text;

  LargeAnswer() = default;
  LargeAnswer(LargeAnswer&& other) noexcept
      : fd(std::exchange(other.fd, -1)), packed(other.packed), text(std::move(other.text)) {}
  LargeAnswer& operator=(LargeAnswer&&) = delete;
  LargeAnswer(const LargeAnswer&) = delete;
  ~LargeAnswer() {
    if (fd >= 0) close(fd);
  }
  bool empty() const { return fd < 0 && text.empty(); }
};

// One answer handed to the page module, until the module says what became of it.
struct Window::Handover {
  Window* window;
  WebKitWebView* view;
  int64_t id;
  int fd;  // the sealed file, kept in case the page must fetch the text instead
  // A packed list of rows: the text as the method wrote it, which the page fetches instead (the sealed file
  // holds the packed form, which only the module reads).
  JsonBuffer unpacked;
};

// The GTK and WebKit signal handlers; each gets the Window as its user data.
struct WindowCallbacks {
  static void ServeScheme(WebKitURISchemeRequest* request, gpointer data) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (IsAppUri(uri) && path != nullptr && IsAnswerPath(path)) {
      static_cast<Window*>(data)->ServeAnswer(request, path);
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
    if (event == WEBKIT_LOAD_STARTED) window->answers_.clear();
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

  static void HandedOver(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Window::Handover> handover(static_cast<Window::Handover*>(data));
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
    // Cancelled: the window is going away, and with it everything the answer was for.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      const std::string outcome = reply != nullptr ? webkit_user_message_get_name(reply)
                                                   : std::string("failed: ") + (error != nullptr ? error->message : "no reply");
      handover->window->HandedOver(*handover, outcome);
    }
    if (handover->fd >= 0) close(handover->fd);
    if (reply != nullptr) g_object_unref(reply);
    if (error != nullptr) g_error_free(error);
  }

  static void PartSent(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (reply != nullptr) g_object_unref(reply);
    if (error != nullptr) g_error_free(error);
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

void Window::BytesRelease::operator()(GBytes* bytes) const { g_bytes_unref(bytes); }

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
    : app_(app), entry_(std::move(entry)), settings_(settings), handovers_(g_cancellable_new()) {}

Window::~Window() {
  g_cancellable_cancel(handovers_);
  if (window_ != nullptr) gtk_widget_destroy(window_);
  g_object_unref(handovers_);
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
  ViewBuilt(view_);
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
  webkit_web_view_load_uri(view_, (kAppPrefix + "index.html").c_str());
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
  webkit_web_view_load_uri(view_, (kAppPrefix + "index.html").c_str());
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
    RowPartWriter parts([this, id](int fd) { PostToMainThread([this, id, fd] { SendPart(view_, id, fd); }); });
    ErrorOr<JsonBuffer> outcome = [&] {
      const ObservingRowsRead observing(&parts);
      return entry_.Answer(method, call.ArgumentsIn(message)).outcome;  // the message moved, not its text
    }();
    // With its rows already handed over in parts, the answer's text is only kept in case the page must
    // fetch it instead.
    const bool parts_stand = outcome.ok() && parts.StandsFor(outcome->view());
    const bool is_large = outcome.ok() && outcome->size() >= kLargeAnswerBytes;
    auto large = is_large && !parts_stand ? std::make_shared<LargeAnswer>(PrepareLarge(std::move(outcome).value()))
                                          : std::make_shared<LargeAnswer>();
    if (parts_stand) {
      large->text = std::move(outcome).value();
      outcome = JsonBuffer();
    }
    auto settled = std::make_shared<ErrorOr<JsonBuffer>>(std::move(outcome));
    if (parts.parts() > 0) {
      PostToMainThread([this, id, settled, large, count = parts.parts(), rows = parts_stand ? parts.rows() : 0] {
        EndParts(id, count, rows, std::move(*settled), std::move(*large));
      });
    } else {
      PostToMainThread([this, id, settled, large] { Settle(id, std::move(*settled), std::move(*large)); });
    }
    std::lock_guard lock(mutex_);
    if (--calls_running_ == 0) calls_done_.notify_all();
  }).detach();
}

void Window::Settle(int64_t id, ErrorOr<JsonBuffer> outcome, LargeAnswer large) {
  if (!ShowsAppPage()) return;
  if (!outcome.ok()) return EvaluateInApp(SettleScript(id, false, JsString(outcome.error().text)));
  if (!large.empty()) return SendToModule(view_, id, std::move(large));
  EvaluateInApp(SettleScript(id, true, outcome->view()));
}

Window::LargeAnswer Window::PrepareLarge(JsonBuffer text) {
  LargeAnswer large;
  large.fd = SealedAnswerFile(text.view(), large.packed);
  if (large.packed || large.fd < 0) large.text = std::move(text);
  return large;
}

void Window::HandOver(WebKitWebView* view, int64_t id, JsonBuffer text) {
  SendToModule(view, id, PrepareLarge(std::move(text)));
}

void Window::SendToModule(WebKitWebView* view, int64_t id, LargeAnswer large) {
  const int kept = large.fd >= 0 ? dup(large.fd) : -1;
  if (kept < 0) {
    GBytes* bytes = !large.text.empty() ? OwnedBytes(std::move(large.text)) : MappedBytes(large.fd);
    if (bytes == nullptr) {
      return EvaluateInApp(SettleScript(id, false, JsString("bridge: the answer could not be kept")));
    }
    return Park(id, bytes);
  }
  // The message takes the file; the window keeps its own descriptor in case the page must fetch the text.
  const int fd = std::exchange(large.fd, -1);
  GUnixFDList* descriptors = g_unix_fd_list_new_from_array(&fd, 1);
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      page_protocol::kAnswerMessage, g_variant_new(page_protocol::kAnswerSignature, id, 0, large.packed), descriptors);
  g_object_unref(descriptors);
  webkit_web_view_send_message_to_page(view, message, handovers_, WindowCallbacks::HandedOver,
                                       new Handover{this, view, id, kept, std::move(large.text)});
}

void Window::SendPart(WebKitWebView* view, int64_t id, int fd) {
  if (view != view_ || !ShowsAppPage()) {
    close(fd);
    return;
  }
  GUnixFDList* descriptors = g_unix_fd_list_new_from_array(&fd, 1);  // takes the file
  WebKitUserMessage* message =
      webkit_user_message_new_with_fd_list(page_protocol::kAnswerPartMessage, g_variant_new(page_protocol::kAnswerPartSignature, id, 0), descriptors);
  g_object_unref(descriptors);
  // What became of a part shows in the reply to the call's end.
  webkit_web_view_send_message_to_page(view, message, handovers_, WindowCallbacks::PartSent, nullptr);
}

// `rows` is 0 when the parts do not stand for the answer: the module drops them, and the answer goes to the
// page as any other.
void Window::EndParts(int64_t id, size_t parts, size_t rows, ErrorOr<JsonBuffer> outcome, LargeAnswer large) {
  if (!ShowsAppPage()) return;
  if (rows == 0) {
    SendEnd(view_, id, parts, 0, JsonBuffer());
    return Settle(id, std::move(outcome), std::move(large));
  }
  SendEnd(view_, id, parts, rows, std::move(large.text));
}

void Window::SendEnd(WebKitWebView* view, int64_t id, size_t parts, size_t rows, JsonBuffer unpacked) {
  const bool deliver = rows > 0;
  WebKitUserMessage* message = webkit_user_message_new(
      page_protocol::kAnswerEndMessage, g_variant_new(page_protocol::kAnswerEndSignature, id, static_cast<guint64>(parts), static_cast<guint64>(rows), deliver));
  if (!deliver) {
    webkit_web_view_send_message_to_page(view, message, handovers_, WindowCallbacks::PartSent, nullptr);
    return;
  }
  webkit_web_view_send_message_to_page(view, message, handovers_, WindowCallbacks::HandedOver,
                                       new Handover{this, view, id, -1, std::move(unpacked)});
}

void Window::HandOverInParts(WebKitWebView* view, int64_t id, const std::vector<std::string>& texts, size_t parts,
                             size_t rows, JsonBuffer unpacked) {
  for (const std::string& text : texts) {
    bool packed = false;
    const int fd = SealedAnswerFile(text, packed);
    if (fd >= 0) SendPart(view, id, fd);
  }
  SendEnd(view, id, parts, rows, std::move(unpacked));
}

void Window::HandedOver(Handover& handover, std::string_view outcome) {
  AnswerHandedOver(handover.view, handover.id, outcome);
  if (outcome == page_protocol::kDelivered) return;
  if (outcome == page_protocol::kRefused) {
    const char* uri = webkit_web_view_get_uri(handover.view);
    Log(std::string("Bridge: refused an answer to a page at ") + (uri != nullptr ? uri : "no address"));
    return;
  }
  // The page module is missing or could not hand the text over: the page fetches it instead.
  Log("Bridge: the page module did not take an answer (" + std::string(outcome) + "); the page fetches it");
  if (handover.view != view_ || !ShowsAppPage()) return;
  if (!handover.unpacked.empty()) return Park(handover.id, OwnedBytes(std::move(handover.unpacked)));
  if (GBytes* bytes = MappedBytes(handover.fd)) return Park(handover.id, bytes);
  EvaluateInApp(SettleScript(handover.id, false, JsString("bridge: the answer could not be kept")));
}

void Window::Park(int64_t id, GBytes* bytes) {
  std::string token = NewAnswerToken();
  const std::string address = std::string(kAppOrigin) + kAnswerPath + token;
  answers_.emplace(std::move(token), AnswerBytes(bytes));
  EvaluateInApp(SettleFromScript(id, address));
}

void Window::ServeAnswer(WebKitURISchemeRequest* request, std::string_view path) {
  auto refuse = [&](const char* why, int code) {
    GError* error = g_error_new_literal(G_IO_ERROR, code, why);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  auto found = answers_.find(path.substr(std::strlen(kAnswerPath)));
  if (found == answers_.end()) return refuse("no such answer", G_IO_ERROR_NOT_FOUND);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const bool from_app_page = webkit_uri_scheme_request_get_web_view(request) == view_ && ShowsAppPage() &&
                             (origin == nullptr || std::string_view(origin) == kAppOrigin);
  if (!from_app_page) {
    // Kept for the app's page, which may still ask.
    Log(std::string("Bridge: refused an answer to a request from ") + (origin != nullptr ? origin : "another page"));
    return refuse("not found", G_IO_ERROR_NOT_FOUND);
  }
  AnswerBytes bytes = std::move(found->second);
  answers_.erase(found);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes.get());
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes.get())));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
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
