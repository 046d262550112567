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

bool App::beforeClose(Shell*) {
  Log("Application is about to close.");
  return false;
}

void App::shutdown(Shell*) { Log("Application shutting down..."); }

}  // namespace qv
