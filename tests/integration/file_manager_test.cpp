// Showing a bundle in the desktop's file manager: the FileManager1 call on a session
// bus that the test starts (its own dbus-daemon, with a stand-in file manager owning
// the name), and the fall-back to the opener when nobody answers or the call fails.

#include "platform/linux/file_manager.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/fs.hpp"
#include "platform/linux/linux_platform.hpp"
#include "support/temp_dir.hpp"

// POSIX leaves this declaration to the program; the daemon is started with the test's own
// environment.
extern char** environ;

namespace vpm::platform {
namespace {

namespace fs = std::filesystem;

// A message bus of the test's own: no service files, so nothing is started on demand.
class SessionBus {
 public:
  // Writes a configuration, starts the daemon and waits for its socket, at most 200 times 50 ms,
  // about 10 seconds. A failed start is not reported here, so a test must check up() before using
  // the bus.
  explicit SessionBus(const fs::path& dir) : socket_(dir / "bus") {
    const auto config = dir / "bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << socket_.string()
        << "</listen><policy context=\"default\"><allow send_destination=\"*\"/>"
           "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
    const std::string config_arg = "--config-file=" + config.string();
    // The daemon stays in the spawned process with --nofork, so pid_ is the process the destructor
    // has to end. argv points into config_arg, which must live until the spawn call returns.
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(config_arg.c_str()),
                    const_cast<char*>("--nofork"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // On failure the content of pid_ is unspecified, so it is set to -1, the value the other
    // methods test for.
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      std::error_code error;
      // The error_code overload answers false for a socket that does not exist yet, where the
      // other one could throw.
      if (fs::is_socket(socket_, error)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~SessionBus() {
    // This guard matters: kill with -1 would signal every process the user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Waiting collects the exit status, so no zombie remains, and the daemon is gone before the
    // test's folder with its socket is removed.
    waitpid(pid_, nullptr, 0);
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  bool up() const {
    std::error_code error;
    return pid_ > 0 && fs::is_socket(socket_, error);
  }
  std::string address() const { return "unix:path=" + socket_.string(); }

 private:
  fs::path socket_;
  pid_t pid_ = -1;
};

// A file manager on the bus: it owns the name, records what it was asked to show and
// answers each call, or fails it when told to.
class StandInFileManager {
 public:
  StandInFileManager(const std::string& address, bool fail) : fail_(fail) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // GDBus delivers an object's calls to the context that was the thread default at registration.
    // Pushing context_ now routes them to the loop that thread_ runs later, while the test thread
    // is free to block in reveal.
    g_main_context_push_thread_default(context_);
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus_ != nullptr) {
      node_ = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
          "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup_id' direction='in'/>"
          "</method></interface></node>",
          nullptr);
      static const GDBusInterfaceVTable vtable = {&StandInFileManager::called, nullptr, nullptr, {}};
      // The object is registered before the name is requested, so whoever finds the name also
      // finds the object behind it.
      registration_ = g_dbus_connection_register_object(
          bus_, "/org/freedesktop/FileManager1", node_->interfaces[0], &vtable, this, nullptr, nullptr);
      GVariant* owned = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (owned != nullptr) {
        guint32 reply = 0;
        g_variant_get(owned, "(u)", &reply);
        named_ = reply == 1;  // the primary owner
        g_variant_unref(owned);
      }
    }
    g_main_context_pop_thread_default(context_);
    // Started last, when the fields that called() reads are set.
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~StandInFileManager() {
    // The loop is stopped and joined first, so no call is being handled while the object and
    // connection are taken down.
    g_main_loop_quit(loop_);
    thread_.join();
    if (bus_ != nullptr) {
      if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
      // Closing the connection makes the bus release the name, so the next case starts with no
      // owner.
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    if (node_ != nullptr) g_dbus_node_info_unref(node_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  StandInFileManager(const StandInFileManager&) = delete;
  StandInFileManager& operator=(const StandInFileManager&) = delete;

  bool ready() const { return named_; }
  std::vector<std::string> shown() {
    // called() appends on the loop thread, so the list is copied under the lock.
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  static void called(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_pointer) {
    auto* self = static_cast<StandInFileManager*>(self_pointer);
    if (g_strcmp0(method, "ShowItems") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 method);
      return;
    }
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // The iterator is newly allocated and freed below. The "&s" strings are borrowed from
    // parameters, so they are not freed, and emplace_back copies each URI.
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    {
      // Recorded before either answer is sent: once the caller has its reply, shown() holds the
      // URI, for a failed call too.
      std::lock_guard lock(self->mutex_);
      const gchar* uri = nullptr;
      while (g_variant_iter_next(uris, "&s", &uri)) self->shown_.emplace_back(uri);
    }
    g_variant_iter_free(uris);
    if (self->fail_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "no window");
    } else {
      // ShowItems has no out arguments, so a null value is the complete reply.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  bool fail_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  bool named_ = false;
  std::mutex mutex_;
  std::vector<std::string> shown_;
  std::thread thread_;
};

// An opener in PATH that writes its arguments to a file and exits with `status`.
void write_opener(const fs::path& dir, const fs::path& log, int status) {
  const auto script = dir / "xdg-open";
  // printf repeats its format for each argument, so the single argument "/plug ins" is logged as
  // "/plug ins|", while a path split at the space would give "/plug|ins|".
  std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << log.string() << "'\nexit " << status
                        << "\n";
  // The temporary stream closed at the end of its statement, so the script is complete before it
  // becomes executable.
  chmod(script.c_str(), 0755);
}

TEST(FileManager, ShowsTheBundleSelectedAndOpensTheFolderOnlyWhenTheFileManagerCannot) {
  test::TempDir dir;
  SessionBus bus(dir.path());
  ASSERT_TRUE(bus.up()) << "dbus-daemon did not start";
  test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
  test::ScopedEnv keep_path("PATH");
  // The test's folder comes first, so its xdg-open is found before an installed one.
  test::set_env("PATH", (dir.path().string() + ":/usr/bin:/bin").c_str());
  const auto log = dir.path() / "opened";
  const fs::path bundle = "/plug ins/Fizz%.vst3";

  {
    // The file manager answers: the bundle is shown selected, as a file URI; no opener.
    StandInFileManager manager(bus.address(), false);
    ASSERT_TRUE(manager.ready());
    write_opener(dir.path(), log, 0);
    EXPECT_TRUE(LinuxPlatform().reveal(bundle));
    EXPECT_EQ(manager.shown(), (std::vector<std::string>{"file:///plug%20ins/Fizz%25.vst3"}));
    EXPECT_FALSE(fs::exists(log));
  }
  {
    // It fails the call: the folder is opened instead.
    StandInFileManager manager(bus.address(), true);
    ASSERT_TRUE(manager.ready());
    EXPECT_TRUE(LinuxPlatform().reveal(bundle));
    // The call arrived, so the opener ran because of the error reply and not because the manager
    // was not found.
    EXPECT_EQ(manager.shown().size(), 1u);
    EXPECT_EQ(core::read_file(log).value_or(""), "/plug ins|");
  }
  // Nobody owns the name: the opener again; and when that fails too, so does reveal.
  fs::remove(log);
  // The old log was removed, so the text checked next can only come from this run.
  EXPECT_TRUE(LinuxPlatform().reveal(bundle));
  EXPECT_EQ(core::read_file(log).value_or(""), "/plug ins|");
  // This opener still runs but exits with 1, and reveal must report that.
  write_opener(dir.path(), log, 1);
  EXPECT_FALSE(LinuxPlatform().reveal(bundle));
}

TEST(FileManager, FindsTheSessionBusFromTheEnvironmentOrTheRuntimeFolder) {
  test::TempDir dir;
  test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", nullptr);
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
  // The variable is unset and the runtime folder holds no socket yet, so there is no address to
  // give.
  EXPECT_EQ(session_bus_address(), std::nullopt);
  EXPECT_FALSE(show_in_file_manager("/plug-ins/Fizz.vst3"));

  // The socket is created as "bus" in the runtime folder, which is where the fall-back looks.
  SessionBus bus(dir.path());
  ASSERT_TRUE(bus.up());
  EXPECT_EQ(session_bus_address(), "unix:path=" + (dir.path() / "bus").string());
  // The variable wins over the working bus in the runtime folder, and its value is returned
  // without a check that anything listens there; only the attempt to show the bundle fails.
  test::set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nowhere");
  EXPECT_EQ(session_bus_address(), "unix:path=/nowhere");
  EXPECT_FALSE(show_in_file_manager("/plug-ins/Fizz.vst3"));
}

}  // namespace
}  // namespace vpm::platform
