// quelvorin-run: the program's loads from the command line, for a scheduler at night or a script. The same
// configuration folder, database, secrets and journal as the window, and the same App methods its pages
// call, so the same rules apply to a load wherever it starts.
#include <fcntl.h>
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

// The process's standard output, kept for the report; what the core writes there itself goes where its
// log goes: to standard error with --verbose, else nowhere.
std::FILE* ReportStream(bool verbose) {
  std::fflush(stdout);
  const int original = ::dup(STDOUT_FILENO);
  if (original < 0) return stdout;
  const int diagnostics = verbose ? STDERR_FILENO : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const bool moved = diagnostics >= 0 && ::dup2(diagnostics, STDOUT_FILENO) >= 0;
  if (!verbose && diagnostics >= 0) ::close(diagnostics);
  if (!moved) {
    ::close(original);
    return stdout;
  }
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
  // read); a report read by a script, --json above all, must hold nothing else, so those go with the log
  // and the report keeps the original standard output. The log itself (start-up, files saved, each
  // retry) would bury the progress and the errors on a terminal or in a scheduler's mail; it is written
  // only when asked for. The command's own errors reach standard error with their whole chain anyway.
  std::FILE* report = ReportStream(options->verbose);
  if (!options->verbose) qv::SetLogStream(nullptr);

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
