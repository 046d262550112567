// The four lifecycle hooks. The shell calls them; the front-end cannot.
#include "app/app.h"
#include "platform/log.h"

namespace qv {

void App::startup(Shell* context) {
  // Stored before the shell lets the front-end call anything, so every method sees it.
  ctx = context;
  Log("Application starting up...");
}

void App::domReady(Shell*) { Log("DOM is ready."); }

bool App::beforeClose(Shell* context) {
  if (send_running_ && !close_allowed_) {
    Log("A send is running: the page asks before the window closes.");
    if (context != nullptr) context->Emit("CloseRequested", "null");
    return true;
  }
  Log("Application is about to close.");
  return false;
}

void App::AllowClose() { close_allowed_ = true; }

void App::SetSendRunning(bool running) { send_running_ = running; }

void App::CloseWindow() {
  AllowClose();
  if (ctx != nullptr) ctx->CloseWindow();
}

void App::shutdown(Shell*) { Log("Application shutting down..."); }

Status App::ShowDesktopNotice(const std::string& title, const std::string& body) {
  if (ctx == nullptr) return Error{"ShowDesktopNotice: no window to notify from"};
  return ctx->DesktopNotice(title, body).Wrapped("ShowDesktopNotice: ");
}

}  // namespace qv
