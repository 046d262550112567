// quelvorin: the desktop program. Reads no command line, environment setting or configuration file of its
// own: start-up, then the window until the user closes it, then the database is closed.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>

#include "app/bridge_dispatch.h"
#include "app/startup.h"
#include "platform/log.h"
#include "shell/window.h"

int main() {
  auto started = qv::StartUp();
  if (!started) {
    qv::Log(started.error().text);
    return 1;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    qv::Log("Error running application: cannot open the display");
    return 1;
  }
  bool calls_finished = true;
  {
    qv::shell::Window window(*started->app, qv::MethodTableDispatcher(*started->app));
    if (auto run = window.Run(); !run.ok()) {
      qv::Log("Error running application: " + run.error().text);
      return 1;
    }
    // Calls still running (a long send) had their window closed under them; give them a moment.
    calls_finished = window.WaitForCalls(2000);
    qv::CloseDown(*started);
    if (!calls_finished) {
      // Their threads still use the application object: end here rather than destroy it beneath them.
      std::fflush(stdout);
      std::fflush(stderr);
      ::_exit(0);
    }
  }
  return 0;
}
