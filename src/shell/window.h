// Window: the desktop program's main window, a GTK 3 window hosting a WebKitGTK web view that shows the
// embedded front-end, and the Shell that the application object talks to.
//
// The front-end is served from the "quelvorin" URI scheme (quelvorin://app/...), registered as secure and
// CORS-enabled; navigation anywhere else is refused, and the page runs under a Content-Security-Policy that
// allows only that scheme. Bridge calls arrive as script messages on the "quelvorin" handler, each run on a
// worker thread of its own; answers and events go back by script evaluation on the main thread, built only
// from JSON-escaped data and only while the view shows the app's own page.
//
// A large answer (a workbook's rows are hundreds of megabytes of JSON) is not put into script source, where
// WebKit would parse it as a script before the page parsed it as JSON. It goes to the page module
// (quelvorin-page, a WebKit web process extension found as shell/page_module_folder.h says) as one sealed
// memory file holding the text in an all-ASCII form (shell/answer_file.h); the module parses it as
// JSON in the page and calls window.__quelvorin.settleValue, only for a page of the app's own origin. A list
// of rows goes packed (shell/row_list_packing.h): the module rebuilds the same rows from it. A workbook read
// of more than one part of rows hands them over in parts while it reads (shell/row_parts.h). WebKit
// hands a custom scheme's response to the page 8 KiB per message between the processes, which for such
// answers took minutes; the module takes one message.
// When the module is missing or fails, the text is kept under a one-time address on the app's scheme
// (quelvorin://app/answer/<random>), the settle script names that address, and the page fetches the text and
// parses it as data. The address is served once, only to a request from this view's app page (a request that
// names another origin is refused), and forgotten when served or when the page loads again.
//
// Threads: Run() and every GTK callback are on the main thread. The Shell methods may be called from any
// worker thread; dialogs are shown on the main thread while the worker waits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/bridge_entry.h"
#include "platform/error_or.h"
#include "platform/shell.h"
#include "records/json_writer.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _GBytes GBytes;
typedef struct _GCancellable GCancellable;

namespace qv::shell {

inline constexpr const char* kScheme = "quelvorin";
inline constexpr const char* kAppOrigin = "quelvorin://app";
// Where the page fetches a large answer; answers below kLargeAnswerBytes are settled inside the script.
inline constexpr const char* kAnswerPath = "/answer/";
inline constexpr size_t kLargeAnswerBytes = size_t{256} << 10;
// The page module (a WebKit web process extension) is loaded from this folder beside the executable; what
// the two say to each other is in shell/handover/page_protocol.h.
inline constexpr const char* kPageModuleFolder = "quelvorin-page";

struct WindowSettings {
  const char* title = "Quelvorin";
  int width = 1024, height = 768;
  int min_width = 800, min_height = 600;
  int max_width = 4400, max_height = 4050;
  double zoom = 1.0;
};

class Window : public Shell {
 public:
  Window(App& app, BridgeEntry entry, WindowSettings settings = {});
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Opens the window, runs the main loop until the user closes it, then runs the shutdown hook.
  // gtk_init must have succeeded before.
  Status Run();
  // Brings the window to the front (a second start of the program asked for it). Main thread only.
  void Present();

  // Waits up to `timeout_ms` for bridge calls still running after the window closed; false if some are.
  bool WaitForCalls(int timeout_ms);

  // Shell.
  std::string SaveFileDialog(const DialogOptions& options) override;
  std::string OpenFileDialog(const DialogOptions& options) override;
  void Emit(std::string_view name, std::string_view json_value) override;
  void CloseWindow() override;
  // Hands the folder to the desktop's default handler for folders (the file manager) as a file:// address,
  // never through a shell; the launch itself needs no GTK, so it runs on the calling worker.
  Status OpenFolder(const std::string& folder) override;
  // Raised only while the window is not the active one; a click on it brings the window to the front.
  Status DesktopNotice(const std::string& title, const std::string& body) override;

 protected:
  // Called on the main thread once the web view exists, before the page loads: programs built around the
  // window for testing it add their own handlers here.
  virtual void ViewBuilt(WebKitWebView*) {}

  // The folder WebKit loads the page module from (shell/page_module_folder.h); none when "".
  virtual std::string PageModuleFolder() const;

  // Hands call `id`'s answer `text` to the page `view` shows, through the page module; main thread only.
  // The module refuses a page that is not the app's own, and the refusal is logged. AnswerHandedOver is
  // told the module's reply: "delivered", "refused", or "failed: why" (also when no module answered).
  void HandOver(WebKitWebView* view, int64_t id, JsonBuffer text);
  virtual void AnswerHandedOver(WebKitWebView*, int64_t /*id*/, std::string_view /*outcome*/) {}

  // Hands call `id`'s rows to the page `view` shows in parts, as a read hands them over: `texts` are the parts
  // (lists of rows as the JSON writer writes them, packed as the window packs parts; one that does not pack
  // goes as it is). The call then ends claiming `parts` parts and `rows` rows (0: drop them); AnswerHandedOver
  // is told the module's reply to the end, and a failure parks `unpacked` for the page to fetch. Main thread.
  void HandOverInParts(WebKitWebView* view, int64_t id, const std::vector<std::string>& texts, size_t parts,
                       size_t rows, JsonBuffer unpacked);

 private:
  struct DialogRequest;
  struct Handover;
  struct LargeAnswer;
  struct BytesRelease {
    void operator()(GBytes* bytes) const;
  };
  using AnswerBytes = std::unique_ptr<GBytes, BytesRelease>;
  friend struct WindowCallbacks;

  void Build();
  void ReceiveMessage(std::string message);
  void Settle(int64_t id, ErrorOr<JsonBuffer> outcome, LargeAnswer large);
  static LargeAnswer PrepareLarge(JsonBuffer text);
  void SendToModule(WebKitWebView* view, int64_t id, LargeAnswer large);
  void HandedOver(Handover& handover, std::string_view outcome);
  void SendPart(WebKitWebView* view, int64_t id, int fd);
  void EndParts(int64_t id, size_t parts, size_t rows, ErrorOr<JsonBuffer> outcome, LargeAnswer large);
  void SendEnd(WebKitWebView* view, int64_t id, size_t parts, size_t rows, JsonBuffer unpacked);
  void Park(int64_t id, GBytes* bytes);
  void ServeAnswer(WebKitURISchemeRequest* request, std::string_view path);
  void EvaluateInApp(const std::string& script);
  bool ShowsAppPage() const;
  std::string ShowDialog(bool save, const DialogOptions& options);
  void OpenNativeDialog(bool save, const DialogOptions& options, std::shared_ptr<DialogRequest> request);
  void Closing();
  void PageProcessEnded(const char* why);

  App& app_;
  BridgeEntry entry_;
  WindowSettings settings_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::vector<std::chrono::steady_clock::time_point> page_restarts_;  // main thread only
  std::map<std::string, AnswerBytes, std::less<>> answers_;           // main thread only: by address token
  GCancellable* handovers_;                                            // cancels the hand-overs under way

  // Shared with workers: whether the window is still open, the dialogs waiting, the calls running.
  std::mutex mutex_;
  std::condition_variable calls_done_;
  bool open_ = false;
  int calls_running_ = 0;
  std::vector<std::shared_ptr<DialogRequest>> waiting_dialogs_;
};

// The script that settles bridge call `id`: payload_json is the result's JSON text (ok) or the JSON text of
// the error string (not ok). Every text is escaped as a JSON string, so nothing in it can end the literal.
std::string SettleScript(int64_t id, bool ok, std::string_view payload_json);
// The script that has the page fetch call `id`'s answer from `address`.
std::string SettleFromScript(int64_t id, std::string_view address);
std::string EmitScript(std::string_view name, std::string_view value_json);

}  // namespace qv::shell
