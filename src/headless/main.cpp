// quelvorin-headless: the application object served over loopback HTTP, for end-to-end tests and scripts.
// Never what a user runs; see server.h for what it serves.
#include <pthread.h>
#include <cstdio>
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "headless/host_options.h"
#include "headless/headless_shell.h"
#include "headless/options.h"
#include "headless/server.h"
#include "headless/stop_signals.h"
#include "platform/huge_page_heap.h"
#include "platform/log.h"

namespace {

// Connections waiting for their request cost a descriptor each, no thread: let there be as many as the
// system allows, not the 1,024 a shell gives by default, so that a crowd of idle connections leaves room to
// accept the real ones.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  qv::RestartWithHugePageHeap(argv);
  sigset_t stop_signals = qv::headless::BlockStopSignals();
  RaiseDescriptorLimit();

  auto options = qv::headless::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::fprintf(stderr, "quelvorin-headless: %s\n%s", options.error().text.c_str(), qv::headless::kUsage);
    return 2;
  }
  if (auto applied = qv::headless::ApplyHostOptions(*options); !applied.ok()) {
    std::fprintf(stderr, "quelvorin-headless: %s\n", applied.error().text.c_str());
    return 2;
  }

  auto started = qv::StartUp(qv::StartupOptions{options->config_dir});
  if (!started) {
    qv::Log(started.error().text);
    return 1;
  }
  qv::App& app = *started->app;

  qv::headless::HeadlessShell shell;
  app.startup(&shell);

  const std::string token = qv::headless::RandomToken();
  qv::headless::Server server(shell, qv::BridgeEntry::ForApp(app), token);
  auto port = server.Bind(options->port);
  if (!port) {
    qv::Log("Error running application: " + port.error().text);
    return 1;
  }
  std::thread serving([&server] { server.Run(); });
  qv::PrintLine("http://127.0.0.1:" + std::to_string(*port) + "/?token=" + token);

  int received = 0;
  sigwait(&stop_signals, &received);

  server.Stop();
  serving.join();
  // A signal ends the host whatever a page is sending.
  app.AllowClose();
  app.beforeClose(&shell);
  app.shutdown(&shell);
  qv::CloseDown(*started);
  return 0;
}
