#include "shell/program.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>

#include "app/startup.h"
#include "platform/config_dir.h"
#include "platform/log.h"
#include "shell/single_window.h"

namespace qv::shell {

int RunDesktopProgram(const WindowMaker& make_window) {
  // Before anything else is opened: a second window would only show what the first one shows.
  auto folder = getMyAppConfigPath();
  bool holds_lock = false;
  if (folder.ok()) {
    auto lock = TakeWindowLock(*folder);
    if (!lock.ok()) Log("Quelvorin: " + lock.error().text);  // no lock to be had: run as before
    if (lock.ok() && *lock < 0) {
      Log("Quelvorin is already running.");
      if (!WakeTheFirstWindow(*folder) && gtk_init_check(nullptr, nullptr)) SayAlreadyRunning();
      return 0;
    }
    holds_lock = lock.ok();
  }
  auto started = StartUp();
  if (!started) {
    Log(started.error().text);
    return 1;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    Log("Error running application: cannot open the display");
    return 1;
  }
  std::unique_ptr<Window> window = make_window(*started->app, BridgeEntry::ForApp(*started->app));
  if (holds_lock) {
    ListenForSecondStarts(*folder, [](void* shown) { static_cast<Window*>(shown)->Present(); }, window.get());
  }
  if (auto run = window->Run(); !run.ok()) {
    Log("Error running application: " + run.error().text);
    return 1;
  }
  // Calls still running (a long send) had their window closed under them; give them a moment.
  const bool calls_finished = window->WaitForCalls(2000);
  CloseDown(*started);
  if (!calls_finished) {
    // Their threads still use the application object: end here rather than destroy it beneath them.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(0);
  }
  return 0;
}

}  // namespace qv::shell
