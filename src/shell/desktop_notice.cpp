/*
 * Shows a desktop notification through a chain of asynchronous D-Bus steps, so the caller does not
 * wait: get the session bus, subscribe to the service's signals, call Notify, then keep the id it
 * returns to match later signals. One heap-allocated Pending travels through the callbacks as
 * their user data, and Finish frees it after a failed step or a signal for its notification.
 */
#include "shell/desktop_notice.h"

#include <gio/gio.h>

#include <memory>
#include <utility>

#include "platform/log.h"

namespace qv::shell {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

struct Pending {
  std::string title;
  std::string body;
  std::function<void()> clicked;
  GDBusConnection* bus = nullptr;
  guint32 id = 0;
  guint subscription = 0;
};

// The pointer is dead afterwards, so callers must not touch it again. Unsubscribing comes first:
// it needs the bus, and a subscription left behind would call back with freed memory.
void Finish(Pending* pending) {
  if (pending->subscription != 0) g_dbus_connection_signal_unsubscribe(pending->bus, pending->subscription);
  if (pending->bus != nullptr) g_object_unref(pending->bus);
  delete pending;
}

// ActionInvoked (the click) or NotificationClosed for our notification ends it; a click also runs `clicked`.
void Signalled(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* parameters,
               gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  guint32 id = 0;
  g_variant_get_child(parameters, 0, "u", &id);
  // The subscription names no signal and no id, so news of other notifications arrives too: with 7
  // stored, a signal for 9 is passed over.
  if (id != pending->id) return;
  // Must run before Finish, which deletes the function being called.
  if (std::string_view(signal) == "ActionInvoked" && pending->clicked) pending->clicked();
  Finish(pending);
}

void Shown(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    Log(std::string("A desktop notification could not be shown: ") + error->message);
    g_error_free(error);
    Finish(pending);
    return;
  }
  g_variant_get(reply, "(u)", &pending->id);
  g_variant_unref(reply);
}

void Connected(GObject*, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  pending->bus = g_bus_get_finish(result, &error);
  if (pending->bus == nullptr) {
    Log(std::string("A desktop notification could not be shown: ") + error->message);
    g_error_free(error);
    Finish(pending);
    return;
  }
  // Subscribed before the call, so a click that comes at once is not missed.
  pending->subscription = g_dbus_connection_signal_subscribe(pending->bus, kService, kService, nullptr, kPath, nullptr,
                                                              G_DBUS_SIGNAL_FLAGS_NONE, Signalled, pending, nullptr);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // Actions come in pairs of key and label; "default" is the key reported when the notification
  // itself is clicked.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Show Quelvorin");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("quelvorin"));
  // The 0 replaces no earlier notification, -1 leaves the display time to the service, and the
  // reply is awaited for 5000 ms. g_variant_new consumes both builders.
  g_dbus_connection_call(pending->bus, kService, kPath, kService, "Notify",
                         g_variant_new("(susssasa{sv}i)", "Quelvorin", 0u, "quelvorin", pending->title.c_str(),
                                       pending->body.c_str(), &actions, &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, Shown, pending);
}

}  // namespace

void SendDesktopNotice(const std::string& title, const std::string& body, std::function<void()> clicked) {
  auto* pending = new Pending{title, body, std::move(clicked)};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, Connected, pending);
}

}  // namespace qv::shell
