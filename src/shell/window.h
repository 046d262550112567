// Window: the desktop program's main window, a GTK 3 window hosting a WebKitGTK web view that shows the
// embedded front-end, and the Shell that the application object talks to.
//
// The front-end is served from the "quelvorin" URI scheme (quelvorin://app/..., shell/app_scheme.h),
// registered as secure and CORS-enabled; navigation anywhere else is refused, and the page runs under a
// Content-Security-Policy that allows only that scheme. Bridge calls arrive as script messages on the
// "quelvorin" handler, each run on a worker thread of its own; answers go back to the page through the
// courier (shell/handover/answer_courier.h), events by script evaluation on the main thread, built only from
// JSON-escaped data (shell/page_scripts.h) and only while the view shows the app's own page.
//
// Threads: Run() and every GTK callback are on the main thread. The Shell methods may be called from any
// worker thread; dialogs are shown on the main thread while the worker waits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/bridge_entry.h"
#include "platform/error_or.h"
#include "platform/shell.h"
#include "shell/app_scheme.h"
#include "shell/handover/answer_courier.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace qv::shell {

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
  // The seam for programs built around the window to test it; the program itself leaves both as they are.
  //
  // Called on the main thread once the web view exists, before the page loads, with the courier that hands
  // the page its answers: such a program adds its own handlers here and may hand over texts of its own.
  virtual void ViewBuilt(WebKitWebView*, AnswerCourier&) {}
  // The folder WebKit loads the page module from (shell/page_module_folder.h); none when "".
  virtual std::string PageModuleFolder() const;

 private:
  struct DialogRequest;
  friend struct WindowCallbacks;

  void Build();
  void ReceiveMessage(std::string message);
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
  AnswerCourier courier_;                                              // main thread only, but for Carry

  // Shared with workers: whether the window is still open, the dialogs waiting, the calls running.
  std::mutex mutex_;
  std::condition_variable calls_done_;
  bool open_ = false;
  int calls_running_ = 0;
  std::vector<std::shared_ptr<DialogRequest>> waiting_dialogs_;
};

}  // namespace qv::shell
