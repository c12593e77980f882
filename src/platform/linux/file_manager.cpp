/*
 * Asks the desktop's file manager over D-Bus to show an entry. show_in_file_manager finds the bus
 * through session_bus_address, turns the path into a URI, opens a private connection, makes one
 * blocking call and closes the connection. Each failure ends in false, without a reason.
 */
#include "platform/linux/file_manager.hpp"

#include <gio/gio.h>

#include <memory>

#include "core/env.hpp"

namespace vpm::platform {
namespace {

// These deleters need no null check, because unique_ptr does not call its deleter on a null
// pointer.
struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct FreeText {
  void operator()(gchar* text) const { g_free(text); }
};
struct UnrefVariant {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};

// How long a file manager may take to answer, including being started for the call.
constexpr int kAnswerMs = 5000;

}  // namespace

std::optional<std::string> session_bus_address() {
  // An address set but empty counts as unset, and the search goes on to the runtime folder.
  if (auto address = core::env("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) return *address;
  const auto runtime = core::env("XDG_RUNTIME_DIR");
  if (!runtime || !runtime->starts_with('/')) return std::nullopt;
  const auto socket = std::filesystem::path(*runtime) / "bus";
  std::error_code error;
  // With the error argument, a missing or unreadable path gives false instead of an exception.
  if (!std::filesystem::is_socket(socket, error)) return std::nullopt;
  // A D-Bus address gives characters such as "," and ";" a meaning of their own, so the path must
  // be escaped before it becomes a value.
  const std::unique_ptr<gchar, FreeText> escaped(g_dbus_address_escape_value(socket.c_str()));
  return std::string("unix:path=") + escaped.get();
}

bool show_in_file_manager(const std::filesystem::path& entry) {
  const auto address = session_bus_address();
  if (!address) return false;
  // GLib converts only absolute paths; a relative `entry` gives null and so false.
  const std::unique_ptr<gchar, FreeText> uri(g_filename_to_uri(entry.c_str(), nullptr, nullptr));
  if (!uri) return false;

  // A connection of its own, closed after the call: the process keeps nothing open on
  // a bus it may use once.
  GError* error = nullptr;
  const std::unique_ptr<GDBusConnection, Unref> bus(g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  // The "^as" format reads a null-terminated array, hence the closing nullptr.
  const gchar* uris[] = {uri.get(), nullptr};
  const std::unique_ptr<GVariant, UnrefVariant> reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kAnswerMs, nullptr, &error));
  // `error` is set only when the call failed; clearing it is harmless otherwise. The outcome is
  // read from `reply`, which is null on an error answer or after kAnswerMs without one.
  g_clear_error(&error);
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  return reply != nullptr;
}

}  // namespace vpm::platform
