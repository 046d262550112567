// The credential cache as two processes see it: each has its own store and cache on one database file,
// so what they share is only the file and the counter beside it.
#include "store/credential_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "store/credential_store.h"
#include "store/store_fixture.h"

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;

// Each call makes a separate box, but from the same key bytes, so a password encrypted through one
// store can be decrypted through the other.
std::shared_ptr<SecretBox> Box() {
  SecretKey key;
  key.fill(3);
  return std::make_shared<SecretBox>(std::make_unique<FixedKeySource>(std::vector<SecretKey>{key}));
}

class CredentialCacheTest : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    sender_ = StoreWithCache(counter_);
    window_ = StoreWithCache(counter_);
    Credentails plant;
    plant.Name = "Plant";
    plant.ColoName = "north";
    plant.UserName = "u";
    plant.Password = "old secret";
    plant.ApiType = "Data Source";
    auto key = window_.InsertCredential(plant);
    ASSERT_TRUE(key.ok()) << key.error_text();
    key_ = *key;
    ASSERT_EQ(Read().Password, "old secret");  // now cached by the sender
  }

  CredentialStore StoreWithCache(const std::string& counter) {
    // The clock lambda reads now_ through this on each call, so one change to now_ ages the
    // entries of both caches without sleeping.
    return CredentialStore(database_.get(), Box(), std::make_shared<CredentialCache>(counter, [this] { return now_; }));
  }

  // A failed read is recorded and yields an empty record, so a test carries on to its own
  // comparisons. A key that no longer exists is expected to read successfully as an empty record,
  // with Id 0.
  Credentails Read() {
    auto read = sender_.GetCredentialByID(key_);
    EXPECT_TRUE(read.ok()) << read.error_text();
    return read.ok() ? *read : Credentails{};
  }

  // folder_ lives in the base class and is built before this initializer runs. database_path()
  // uses nothing else, so calling it this early is fine.
  std::string counter_ = CredentialCache::CounterPathFor(database_path());
  std::string database_path() { return folder_.File("quelvorin.db").string(); }
  Clock::time_point now_ = Clock::now();
  CredentialStore sender_;  // the process sending rows
  CredentialStore window_;  // another process, where the user edits credentials
  int64_t key_ = 0;
};

TEST_F(CredentialCacheTest, AChangeInAnotherProcessIsUsedFromTheNextReadOn) {
  // Each change follows the one before it.
  struct Case {
    const char* change;
    std::function<Status(CredentialStore&, Credentails)> apply;
    int64_t id;
    const char* password;
    const char* colo;
  };
  const std::vector<Case> cases = {
      {"password edited",
       [](CredentialStore& s, Credentails c) {
         c.Password = "new secret";
         return s.UpdateCredential(c);
       },
       key_, "new secret", "north"},
      {"colo edited",
       [](CredentialStore& s, Credentails c) {
         c.ColoName = "south";
         return s.UpdateCredential(c);
       },
       key_, "new secret", "south"},
      {"deleted", [this](CredentialStore& s, Credentails) { return s.DeleteCredentialByID(key_); }, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // Read() runs before the change and loads the current record into the sender's cache, so a
    // stale entry would show in the read below. It also hands that record to the change, which is
    // why "colo edited" still expects "new secret".
    ASSERT_TRUE(c.apply(window_, Read()).ok());
    const Credentails read = Read();
    EXPECT_EQ(read.Id, c.id);
    EXPECT_EQ(read.Password, c.password);
    EXPECT_EQ(read.ColoName, c.colo);
  }
}

TEST_F(CredentialCacheTest, AChangeMadeThroughTheSameStoreIsUsedAtOnce) {
  Credentails changed = Read();
  changed.UserName = "someone else";
  ASSERT_TRUE(sender_.UpdateCredential(changed).ok());
  EXPECT_EQ(Read().UserName, "someone else");
}

TEST_F(CredentialCacheTest, AnEditBehindTheProgramsBackIsSeenOnceTheEntryIsOld) {
  Exec("UPDATE Credentials SET user_name = 'by hand' WHERE credential_key = $1", {key_});
  EXPECT_EQ(Read().UserName, "u");  // the entry is fresh: no process counted a change
  // The clock moves by exactly kMaxAge, so an entry whose age equals the limit must already count
  // as old.
  now_ += CredentialCache::kMaxAge;
  EXPECT_EQ(Read().UserName, "by hand");
}

TEST_F(CredentialCacheTest, WithoutAUsableCounterFileNothingIsCached) {
  std::filesystem::create_directory(folder_.File("a folder"));
  // One path is a folder, the other lies in a folder that does not exist, so neither can be opened
  // as a counter file.
  for (const std::string& unusable : {folder_.File("a folder").string(), folder_.File("missing/counter").string()}) {
    SCOPED_TRACE(unusable);
    sender_ = StoreWithCache(unusable);
    EXPECT_FALSE(CredentialCache(unusable).enabled());
    ASSERT_EQ(Read().UserName, "u");
    // The clock stands still and no store sees this edit, so reading the new name right away shows
    // that the read above left no entry behind.
    Exec("UPDATE Credentials SET user_name = $2 WHERE credential_key = $1", {key_, unusable});
    EXPECT_EQ(Read().UserName, unusable);
    // Puts the name back, because the next path starts by expecting "u".
    Exec("UPDATE Credentials SET user_name = 'u' WHERE credential_key = $1", {key_});
  }
}

TEST_F(CredentialCacheTest, TheCounterFileIsPrivateAndHoldsNoSecret) {
  struct stat info {};
  ASSERT_EQ(::stat(counter_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // SetUp has already stored and read a ten-character password, which would not fit in eight
  // bytes.
  EXPECT_EQ(info.st_size, 8);
}

}  // namespace
}  // namespace qv
