// quelvorin: the desktop program. Reads no command line, environment setting or configuration file of its
// own: start-up, then the window until the user closes it, then the database is closed.
#include "platform/huge_page_heap.h"
#include "shell/program.h"

int main(int, char** argv) {
  // A workbook's rows and their JSON text are hundreds of megabytes of fresh memory per read; in 2 MB pages
  // the read takes a third of the time it takes in 4 kB ones.
  qv::RestartWithHugePageHeap(argv);
  return qv::shell::RunDesktopProgram([](qv::App& app, qv::BridgeEntry entry) {
    return std::make_unique<qv::shell::Window>(app, std::move(entry));
  });
}
