// The per-user key against a real desktop keyring: a private session bus with gnome-keyring-daemon on it,
// stopped with SIGSTOP to play a keyring that answers late. It runs in a process of its own, since GLib
// keeps the first session bus a process connects to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <libsecret/secret.h>

#include "platform/secret_box.h"
#include "support/temp_dir.h"

extern char** environ;

namespace qv {
namespace {

using std::chrono::milliseconds;

// A child process whose standard input and output are pipes; ended (and waited for) with the object.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Child() {
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
    if (pid_ > 0) {
      kill(pid_, SIGCONT);
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void Write(std::string_view text) {
    if (write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ADD_FAILURE() << "write";
  }
  void CloseInput() {
    close(stdin_);
    stdin_ = -1;
  }
  // The first line the child writes, without its line end.
  std::string ReadLine() {
    std::string line;
    char c;
    while (read(stdout_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

// One private session bus with a keyring daemon for the whole program: GLib keeps the first session bus a
// process connects to, so a second one could not be reached.
class KeyringSession : public ::testing::Environment {
 public:
  void SetUp() override {
    std::filesystem::create_directories(home_.File("data"));
    std::filesystem::create_directories(home_.File("run"));
    chmod(home_.File("run").c_str(), 0700);
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", home_.File("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", home_.File("config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home_.File("run").c_str(), 1);

    // No service activation: the bus must not start a keyring of its own before ours is up.
    std::ofstream(home_.File("bus.conf")) << "<busconfig><type>session</type>"
                                             "<listen>unix:path="
                                          << home_.File("run").string() << "/bus</listen>"
                                             "<auth>EXTERNAL</auth><policy context=\"default\">"
                                             "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    bus_ = std::make_unique<Child>(std::vector<std::string>{
        "dbus-daemon", "--config-file=" + home_.File("bus.conf").string(), "--nofork", "--print-address=1"});
    ASSERT_GT(bus_->pid(), 0) << "dbus-daemon could not be started";
    std::string address = bus_->ReadLine();
    ASSERT_FALSE(address.empty()) << "dbus-daemon printed no address";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    // The login password on standard input makes (and unlocks) the login keyring without a prompt.
    keyring_ = std::make_unique<Child>(
        std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"});
    ASSERT_GT(keyring_->pid(), 0) << "gnome-keyring-daemon could not be started";
    keyring_->Write("login password of the test");
    keyring_->CloseInput();
    SecretServiceStore probe(milliseconds(1000));
    SecretKey ignored{};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (probe.Lookup(ignored) == SecretServiceStore::Answer::kUnavailable) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the keyring never answered";
      std::this_thread::sleep_for(milliseconds(100));
    }
  }
  void TearDown() override {
    keyring_.reset();
    bus_.reset();
  }

  static pid_t keyring_pid() { return instance->keyring_->pid(); }

  // Locks every collection, as the desktop does when the screen locks or the session starts without the
  // login password; Unlock gives the login password again, through the daemon's own control socket.
  static bool Lock() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    SecretCollection* login =
        service == nullptr ? nullptr
                           : secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                              SECRET_COLLECTION_NONE, nullptr, &error);
    if (login == nullptr) {
      g_clear_error(&error);
      if (service != nullptr) g_object_unref(service);
      return false;
    }
    GList* collections = g_list_append(nullptr, login);
    const gint locked = secret_service_lock_sync(service, collections, nullptr, nullptr, &error);
    const bool ok = error == nullptr && locked > 0;
    g_clear_error(&error);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);
    return ok;
  }
  static bool Unlock() {
    // The daemon's own way to unlock with the password, with no prompt: a plain session for the secret.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
      g_clear_error(&error);
      return false;
    }
    GVariant* opened = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
        g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    bool ok = opened != nullptr;
    if (ok) {
      GVariant* output = nullptr;
      const gchar* session = nullptr;
      g_variant_get(opened, "(v&o)", &output, &session);
      static constexpr char kPassword[] = "login password of the test";
      GVariant* secret = g_variant_new(
          "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, sizeof kPassword - 1, 1), "text/plain");
      GVariant* unlocked = g_dbus_connection_call_sync(
          bus, "org.gnome.keyring", "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
          "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", "/org/freedesktop/secrets/collection/login", secret),
          nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      ok = unlocked != nullptr;
      if (unlocked != nullptr) g_variant_unref(unlocked);
      g_variant_unref(output);
      g_variant_unref(opened);
    }
    if (error != nullptr) {
      ADD_FAILURE() << error->message;
      g_clear_error(&error);
    }
    g_object_unref(bus);
    if (!ok) return false;
    SecretServiceStore probe(milliseconds(1000));
    SecretKey ignored{};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (probe.Lookup(ignored) != SecretServiceStore::Answer::kFound) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(milliseconds(50));
    }
    return true;
  }
  static KeyringSession* instance;

 private:
  test::TempDir home_;
  std::unique_ptr<Child> bus_;
  std::unique_ptr<Child> keyring_;
};

KeyringSession* KeyringSession::instance =
    static_cast<KeyringSession*>(::testing::AddGlobalTestEnvironment(new KeyringSession));

class KeyringTest : public ::testing::Test {
 protected:
  // A test that failed while the keyring was stopped must not leave it stopped for the next one.
  void TearDown() override { kill(KeyringSession::keyring_pid(), SIGCONT); }

  std::unique_ptr<SecretBox> BoxFor(milliseconds timeout) {
    return std::make_unique<SecretBox>(std::make_unique<UserKeySource>(config_.path(), timeout));
  }

  test::TempDir config_;
};

TEST_F(KeyringTest, AKeyringThatAnswersLateNeverCostsTheSecretsItsKeySealed) {
  std::string sealed;
  {
    auto box = BoxFor(milliseconds(4000));
    auto protect = box->Protect("s3cret");
    ASSERT_TRUE(protect.ok()) << protect.error_text();
    sealed = *protect;
  }
  EXPECT_FALSE(std::filesystem::exists(config_.File("key"))) << "the key belongs in the keyring";
  EXPECT_TRUE(std::filesystem::exists(config_.File(UserKeySource::kMarkerName)));

  // The keyring stops answering: the program starts again and meets it.
  ASSERT_EQ(kill(KeyringSession::keyring_pid(), SIGSTOP), 0);
  {
    auto box = BoxFor(milliseconds(300));
    auto opened = box->Unprotect(sealed);
    ASSERT_FALSE(opened.ok()) << "a sealed value must not come back as its own password";
    EXPECT_EQ(opened.error_text(), "opening secret: " + std::string(UserKeySource::kKeyringAwayText));
    // Saving the credential as the page holds it must neither make a key nor seal the sealed text.
    EXPECT_FALSE(box->Protect(sealed).ok());
    EXPECT_FALSE(box->Protect("new").ok());
  }
  EXPECT_FALSE(std::filesystem::exists(config_.File("key"))) << "a second key was made";

  // Once it answers again, everything opens as before.
  ASSERT_EQ(kill(KeyringSession::keyring_pid(), SIGCONT), 0);
  {
    auto box = BoxFor(milliseconds(4000));
    auto opened = box->Unprotect(sealed);
    ASSERT_TRUE(opened.ok()) << opened.error_text();
    EXPECT_EQ(*opened, "s3cret");
    auto again = box->Protect(sealed);
    ASSERT_TRUE(again.ok()) << again.error_text();
    EXPECT_EQ(*again, sealed);
  }
}

// Keys put in the keyring before the marker existed get it the next time the keyring answers.
TEST_F(KeyringTest, AKeyAlreadyInTheKeyringIsRecordedWhenFound) {
  std::string sealed = *BoxFor(milliseconds(4000))->Protect("s3cret");
  std::filesystem::remove(config_.File(UserKeySource::kMarkerName));
  EXPECT_EQ(*BoxFor(milliseconds(4000))->Unprotect(sealed), "s3cret");
  EXPECT_TRUE(std::filesystem::exists(config_.File(UserKeySource::kMarkerName)));
  EXPECT_FALSE(std::filesystem::exists(config_.File("key")));
}

// A keyring that is there but locked holds the key all the same: the same "unlock the keyring" error as one
// that does not answer, whether the marker is there or not, and never a key file beside it.
TEST_F(KeyringTest, ALockedKeyringIsNeverTakenForOneWithoutAKey) {
  const std::string sealed = *BoxFor(milliseconds(4000))->Protect("s3cret");
  ASSERT_TRUE(std::filesystem::exists(config_.File(UserKeySource::kMarkerName)));
  ASSERT_TRUE(KeyringSession::Lock()) << "the keyring could not be locked";
  // Unlocked again however this test ends, for the tests after it.
  struct Unlocker {
    bool done = false;
    ~Unlocker() {
      if (!done) KeyringSession::Unlock();
    }
  } unlocker;
  struct Case {
    const char* name;
    bool marker;
  } cases[] = {{"with the marker", true}, {"a key put there before the marker existed", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.marker) std::filesystem::remove(config_.File(UserKeySource::kMarkerName));
    auto box = BoxFor(milliseconds(4000));
    auto opened = box->Unprotect(sealed);
    ASSERT_FALSE(opened.ok()) << "the sealed text came back as the password: " << *opened;
    EXPECT_EQ(opened.error_text(), "opening secret: " + std::string(UserKeySource::kKeyringAwayText));
    EXPECT_FALSE(box->Protect("new").ok());
    EXPECT_FALSE(std::filesystem::exists(config_.File("key"))) << "a second key was made";
  }
  unlocker.done = true;
  ASSERT_TRUE(KeyringSession::Unlock()) << "the keyring could not be unlocked";
  auto opened = BoxFor(milliseconds(4000))->Unprotect(sealed);
  ASSERT_TRUE(opened.ok()) << opened.error_text();
  EXPECT_EQ(*opened, "s3cret");
}

// Something else under the key's name is no key: the key file serves, and the keyring is not recorded as
// where the key lives.
TEST_F(KeyringTest, AValueInTheKeyringThatIsNotAKeyFallsBackToTheKeyFile) {
  const SecretSchema* schema = nullptr;
  static const SecretSchema kSchema = {
      "org.quelvorin.CredentialsKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  schema = &kSchema;
  GError* error = nullptr;
  gchar* kept = secret_password_lookup_sync(schema, nullptr, &error, "purpose", "credentials at rest", nullptr);
  g_clear_error(&error);
  ASSERT_TRUE(secret_password_store_sync(schema, SECRET_COLLECTION_DEFAULT, "not a key", "hunter2 is not a key",
                                         nullptr, &error, "purpose", "credentials at rest", nullptr));
  g_clear_error(&error);

  auto box = BoxFor(milliseconds(4000));
  auto sealed = box->Protect("s3cret");
  ASSERT_TRUE(sealed.ok()) << sealed.error_text();
  EXPECT_TRUE(std::filesystem::exists(config_.File("key")));
  EXPECT_FALSE(std::filesystem::exists(config_.File(UserKeySource::kMarkerName)));
  EXPECT_EQ(*BoxFor(milliseconds(4000))->Unprotect(*sealed), "s3cret");

  // The keyring's own key back for the tests after this one.
  if (kept != nullptr) {
    secret_password_store_sync(schema, SECRET_COLLECTION_DEFAULT, "Quelvorin: key of the stored credentials", kept,
                               nullptr, &error, "purpose", "credentials at rest", nullptr);
    g_clear_error(&error);
    secret_password_free(kept);
  } else {
    secret_password_clear_sync(schema, nullptr, &error, "purpose", "credentials at rest", nullptr);
    g_clear_error(&error);
  }
}

// A keyring that stops answering costs a lookup its time-out, not more.
TEST_F(KeyringTest, ALookupOfAStoppedKeyringEndsAtItsTimeOut) {
  ASSERT_EQ(kill(KeyringSession::keyring_pid(), SIGSTOP), 0);
  SecretServiceStore store(milliseconds(500));
  SecretKey key{};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(store.Lookup(key), SecretServiceStore::Answer::kUnavailable);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, std::chrono::seconds(3)) << "a lookup of 0.5 s took "
                                           << std::chrono::duration_cast<milliseconds>(took).count() << " ms";
  ASSERT_EQ(kill(KeyringSession::keyring_pid(), SIGCONT), 0);
}

}  // namespace
}  // namespace qv
