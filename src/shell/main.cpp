// quelvorin: the desktop program. Reads no command line, environment setting or configuration file of its
// own: start-up, then the window until the user closes it, then the database is closed.
#include "shell/program.h"

int main() {
  return qv::shell::RunDesktopProgram([](qv::App& app, qv::BridgeEntry entry) {
    return std::make_unique<qv::shell::Window>(app, std::move(entry));
  });
}
