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

}  // namespace
}  // namespace qv
