// Desktop notifications of the window, through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), which GNOME, KDE, Xfce and the others provide.
#pragma once

#include <functional>
#include <string>

namespace qv::shell {

// Shows `title` and `body`; `clicked` runs on the main thread when the user clicks the notification. Main
// thread only. Without a session bus or a notification service nothing is shown, and that is logged.
void SendDesktopNotice(const std::string& title, const std::string& body, std::function<void()> clicked);

}  // namespace qv::shell
