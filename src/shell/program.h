// The desktop program's life around one window: start-up, the window until the user closes it, then the
// database closed. The window is made by `make_window`, so programs built around the window for testing it
// run the very same life.
#pragma once

#include <functional>
#include <memory>

#include "app/app.h"
#include "app/bridge_entry.h"
#include "shell/window.h"

namespace qv::shell {

using WindowMaker = std::function<std::unique_ptr<Window>(App& app, BridgeEntry entry)>;

// The program's exit status.
int RunDesktopProgram(const WindowMaker& make_window);

}  // namespace qv::shell
