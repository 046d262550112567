// quelvorin-run: the program's loads from the command line, for a scheduler at night or a script. The same
// configuration folder, database, secrets and journal as the window, and the same App methods its pages
// call, so the same rules apply to a load wherever it starts.
#include <unistd.h>

#include <cstdio>

#include "app/startup.h"
#include "headless/host_options.h"
#include "headless/stop_signals.h"
#include "platform/log.h"
#include "run/exit_codes.h"
#include "run/options.h"
#include "run/session.h"
#include "run/stop_signals.h"

namespace {

int Usage(const std::string& error) {
  std::fprintf(stderr, "quelvorin-run: %s\n%s", error.c_str(), qv::run::kRunUsage);
  return qv::run::kExitUsage;
}

std::FILE* ReportStream() {
  std::fflush(stdout);
  const int original = ::dup(STDOUT_FILENO);
  if (original < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return stdout;
  std::FILE* report = ::fdopen(original, "w");
  return report != nullptr ? report : stdout;
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t stop_signals = qv::headless::BlockStopSignals();

  auto options = qv::run::ParseRunOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) return Usage(options.error().text);
  if (options->help) {
    std::fputs(qv::run::kRunUsage, stdout);
    return qv::run::kExitAllSucceeded;
  }
  if (options->version) {
    std::printf("quelvorin-run %s\n", QV_VERSION);
    return qv::run::kExitAllSucceeded;
  }
  if (auto applied = qv::headless::ApplyHostOptions(options->hosts); !applied.ok()) {
    return Usage(applied.error().text);
  }

  // The core writes a few diagnostic lines to standard output (the database ping, a date it could not
  // read); a report read by a script, --json above all, must hold nothing else, so those go to standard
  // error and the report keeps the original standard output.
  std::FILE* report = ReportStream();

  auto started = qv::StartUp(qv::StartupOptions{options->hosts.config_dir});
  if (!started) {
    qv::run::PrintError(started.error().text);
    return qv::run::kExitCannotStart;
  }
  qv::App& app = *started->app;
  qv::run::CommandLineShell shell;
  app.startup(&shell);
  // A custom-field chunk in flight stops at its next row, as the page's Stop button makes it.
  qv::run::WatchStopSignals(stop_signals, [&app] { app.StopCustomFieldSend(); });

  qv::run::Session session{app, shell, *options, report};
  const int status = qv::run::RunCommand(session);

  app.beforeClose(&shell);
  app.shutdown(&shell);
  qv::CloseDown(*started);
  std::fflush(report);
  return status;
}
