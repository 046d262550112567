#include "platform/secret_box.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace qv {
namespace {

SecretKey KeyOf(unsigned char fill) {
  SecretKey key;
  key.fill(fill);
  return key;
}

std::unique_ptr<SecretBox> BoxOf(std::vector<SecretKey> keys) {
  return std::make_unique<SecretBox>(std::make_unique<FixedKeySource>(std::move(keys)));
}

class CountingKeySource : public KeySource {
 public:
  explicit CountingKeySource(std::atomic<int>& loads) : loads_(loads) {}
  ErrorOr<std::vector<SecretKey>> LoadKeys() override {
    ++loads_;
    return std::vector<SecretKey>{KeyOf(3)};
  }

 private:
  std::atomic<int>& loads_;
};

class FailingKeySource : public KeySource {
 public:
  ErrorOr<std::vector<SecretKey>> LoadKeys() override { return Error{"no keyring"}; }
};

mode_t ModeOf(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

// Sets an environment variable for the life of the object, restoring the old value afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SecretBoxTest, SealsWithAFreshNonceAndOpensAgain) {
  auto box = BoxOf({KeyOf(1)});
  for (const std::string& clear : std::vector<std::string>{"p", "pa55 wörd", std::string(5000, 'z'), std::string("nul\0inside", 10)}) {
    auto first = box->Protect(clear);
    auto second = box->Protect(clear);
    ASSERT_TRUE(first.ok()) << first.error_text();
    EXPECT_EQ(first->rfind("qv1:", 0), 0u);
    if (clear.size() > 4) {
      EXPECT_EQ(first->find(clear), std::string::npos);
    }
    EXPECT_NE(*first, *second);
    EXPECT_EQ(*box->Unprotect(*first), clear);
    EXPECT_EQ(*box->Unprotect(*second), clear);
  }
  EXPECT_EQ(*box->Protect(""), "");
  EXPECT_EQ(*box->Unprotect(""), "");
}

TEST(SecretBoxTest, ValuesThatDoNotOpenComeBackUnchanged) {
  auto box = BoxOf({KeyOf(1)});
  std::string sealed = *box->Protect("secret");
  std::string tampered = sealed;
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  const std::string cases[] = {
      "plain text",
      "qv1:",
      "qv1:not base64 at all!",
      "qv1:AAAA",                       // too short to hold a nonce and a tag
      tampered,                         // the tag no longer matches
      *BoxOf({KeyOf(2)})->Protect("x"),  // sealed under another key
      "QV1:" + sealed.substr(4),        // the prefix is exact
  };
  for (const auto& stored : cases) EXPECT_EQ(*box->Unprotect(stored), stored);
}

// A sealed value that was read back as it stood (its key was away) must not be sealed a second time:
// the real secret would be lost under a layer nothing takes off.
TEST(SecretBoxTest, SealedValuesAreNeverSealedAgain) {
  auto box = BoxOf({KeyOf(1), KeyOf(2)});
  std::string ours = *BoxOf({KeyOf(2)})->Protect("mine");
  auto kept = box->Protect(ours);
  ASSERT_TRUE(kept.ok()) << kept.error_text();
  EXPECT_EQ(*kept, ours);
  EXPECT_EQ(*box->Unprotect(*kept), "mine");

  std::string foreign = *BoxOf({KeyOf(9)})->Protect("theirs");
  auto refused = box->Protect(foreign);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error_text(),
            "protecting secret: the value is a sealed secret that this user's key does not open; "
            "type the password or API key again");
  // Texts that only look like the prefix are ordinary passwords.
  for (std::string clear : {"qv1:", "qv1:AAAA", "qv1:not base64!"}) {
    auto sealed = box->Protect(clear);
    ASSERT_TRUE(sealed.ok()) << clear;
    EXPECT_NE(*sealed, clear);
    EXPECT_EQ(*box->Unprotect(*sealed), clear);
  }
}

TEST(SecretBoxTest, EveryKnownKeyOpensButTheFirstSeals) {
  std::string old_value = *BoxOf({KeyOf(2)})->Protect("old");
  auto box = BoxOf({KeyOf(1), KeyOf(2)});
  EXPECT_EQ(*box->Unprotect(old_value), "old");
  std::string new_value = *box->Protect("new");
  EXPECT_EQ(*BoxOf({KeyOf(1)})->Unprotect(new_value), "new");
  EXPECT_EQ(*BoxOf({KeyOf(2)})->Unprotect(new_value), new_value);
}

// Without a key nothing is sealed, and a sealed value is an error rather than a password made of its
// sealed text; clear values still read as they stand.
TEST(SecretBoxTest, WithoutAKeyNothingIsSealedOrOpened) {
  SecretBox box(std::make_unique<FailingKeySource>());
  auto sealed = box.Protect("secret");
  ASSERT_FALSE(sealed.ok());
  EXPECT_EQ(sealed.error_text(), "protecting secret: no keyring");
  auto opened = box.Unprotect("qv1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error_text(), "opening secret: no keyring");
  EXPECT_EQ(*box.Unprotect("typed by hand"), "typed by hand");
  EXPECT_EQ(*box.Protect(""), "");
}

TEST(SecretBoxTest, LoadsTheKeyOnceForManyThreads) {
  std::atomic<int> loads = 0;
  SecretBox box(std::make_unique<CountingKeySource>(loads));
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        std::string clear = "v" + std::to_string(t * 100 + i);
        auto sealed = box.Protect(clear);
        if (!sealed.ok() || box.Unprotect(*sealed).value() != clear) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(loads, 1);
}

TEST(KeyFileTest, MakesAPrivateKeyFileOnceAndReadsItBack) {
  test::TempDir folder;
  KeyFileSource source(folder.path());
  auto first = source.LoadKeys();
  ASSERT_TRUE(first.ok()) << first.error_text();
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(ModeOf(folder.File("key")), 0600u);
  EXPECT_EQ(std::filesystem::file_size(folder.File("key")), 32u);
  EXPECT_NE((*first)[0], KeyOf(0));
  auto again = KeyFileSource(folder.path()).LoadKeys();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

  // A box made later over the same folder opens what an earlier one sealed.
  std::string sealed = *SecretBox(std::make_unique<KeyFileSource>(folder.path())).Protect("kept");
  EXPECT_EQ(SecretBox(std::make_unique<KeyFileSource>(folder.path())).Unprotect(sealed).value(), "kept");
}

TEST(KeyFileTest, RefusesKeyFilesOthersCouldReadOrThatAreNotPlainFiles) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    const char* reason;
  } cases[] = {
      {"readable by everyone",
       [](const std::filesystem::path& key) {
         std::ofstream(key) << std::string(32, 'k');
         chmod(key.c_str(), 0644);
       },
       "other users can read or change it (it must have mode 0600)"},
      {"writable by the group",
       [](const std::filesystem::path& key) {
         std::ofstream(key) << std::string(32, 'k');
         chmod(key.c_str(), 0620);
       },
       "other users can read or change it (it must have mode 0600)"},
      {"a symbolic link",
       [](const std::filesystem::path& key) {
         std::ofstream(key.string() + ".target") << std::string(32, 'k');
         chmod((key.string() + ".target").c_str(), 0600);
         std::filesystem::create_symlink(key.string() + ".target", key);
       },
       "it is a symbolic link"},
      {"of the wrong size",
       [](const std::filesystem::path& key) {
         std::ofstream(key) << "short";
         chmod(key.c_str(), 0600);
       },
       "it does not hold a key of 32 bytes"},
      {"a folder", [](const std::filesystem::path& key) { std::filesystem::create_directory(key); },
       "not a regular file"},
  };
  for (const auto& c : cases) {
    test::TempDir folder;
    c.make(folder.File("key"));
    auto keys = KeyFileSource(folder.path()).LoadKeys();
    ASSERT_FALSE(keys.ok()) << c.name;
    EXPECT_EQ(keys.error_text(), "refusing key file " + folder.File("key").string() + ": " + c.reason) << c.name;
    // A box over such a file seals nothing.
    SecretBox box(std::make_unique<KeyFileSource>(folder.path()));
    EXPECT_FALSE(box.Protect("secret").ok()) << c.name;
  }
}

TEST(KeyFileTest, ReportsAFolderWhereNoKeyCanBeMade) {
  test::TempDir folder;
  auto keys = KeyFileSource(folder.File("missing")).LoadKeys();
  ASSERT_FALSE(keys.ok());
  EXPECT_NE(keys.error_text().find("cannot create key file"), std::string::npos) << keys.error_text();
}

TEST(UserKeyTest, WithoutASessionBusTheKeyFileIsUsed) {
  test::TempDir folder;
  ScopedEnvironment no_bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnvironment no_runtime("XDG_RUNTIME_DIR", folder.path().c_str());
  EXPECT_FALSE(SecretServiceStore::SessionBusConfigured());
  UserKeySource source(folder.path());
  auto keys = source.LoadKeys();
  ASSERT_TRUE(keys.ok()) << keys.error_text();
  ASSERT_EQ(keys->size(), 1u);
  auto from_file = KeyFileSource(folder.path()).Read();
  ASSERT_TRUE(from_file.ok() && *from_file);
  EXPECT_EQ(**from_file, (*keys)[0]);
}

TEST(UserKeyTest, ABusThatDoesNotAnswerFallsBackToTheKeyFileInTime) {
  test::TempDir folder;
  // An address nobody listens on: the keyring lookup fails (or is given up) and the file is used.
  std::string address = "unix:path=" + folder.File("nobody-listens").string();
  ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", address.c_str());
  EXPECT_TRUE(SecretServiceStore::SessionBusConfigured());
  UserKeySource source(folder.path(), std::chrono::milliseconds(2000));
  auto keys = source.LoadKeys();
  ASSERT_TRUE(keys.ok()) << keys.error_text();
  EXPECT_TRUE(std::filesystem::exists(folder.File("key")));
  EXPECT_EQ(ModeOf(folder.File("key")), 0600u);
}

// Once the keyring holds the key, a keyring that is away (no bus, or nobody answering) must not make a
// second key: values sealed under the first would no longer open.
TEST(UserKeyTest, AKeyringThatHoldsTheKeyButIsAwayIsAnErrorNotANewKey) {
  struct Case {
    const char* name;
    bool listens_nowhere;
  };
  for (const Case& c : {Case{"no session bus", false}, Case{"a bus nobody answers on", true}}) {
    SCOPED_TRACE(c.name);
    test::TempDir folder;
    std::ofstream(folder.File(UserKeySource::kMarkerName)) << "in the keyring\n";
    std::string address = "unix:path=" + folder.File("nobody-listens").string();
    ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", c.listens_nowhere ? address.c_str() : nullptr);
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", folder.path().c_str());
    SecretBox box(std::make_unique<UserKeySource>(folder.path(), std::chrono::milliseconds(500)));
    auto sealed = box.Protect("secret");
    ASSERT_FALSE(sealed.ok());
    EXPECT_EQ(sealed.error_text(), "protecting secret: " + std::string(UserKeySource::kKeyringAwayText));
    EXPECT_FALSE(box.Unprotect("qv1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA").ok());
    EXPECT_FALSE(std::filesystem::exists(folder.File("key")));
  }
}

}  // namespace
}  // namespace qv
