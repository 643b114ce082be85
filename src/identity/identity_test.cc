/*
 * Tests LoadOrCreate in three cases. It creates a key in missing directories and checks the file's
 * size, prefix and 0600 mode, then reloads the same key. It leaves unusable files untouched. When
 * several processes race on a bare file name in the working directory, they share one key.
 */
#include "identity/identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/processes.h"
#include "support/temp_dir.h"

namespace torv::identity {
namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

TEST(Identity, CreatesOnceThenLoads) {
  TempDir tmp;
  const std::string path = tmp.Join("deep/dir/switchboard.key");
  auto first = LoadOrCreate(path);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_TRUE(first->created);
  const std::string bytes = ReadFile(path);
  EXPECT_EQ(bytes.size(), 68u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x08\x01\x12\x40", 4));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The lock file is left in place after LoadOrCreate returns.
  EXPECT_TRUE(std::filesystem::exists(path + ".lock"));

  auto second = LoadOrCreate(path);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->created);
  // Equal peer IDs show the second call loaded the stored key rather than making a new one.
  EXPECT_EQ(p2p::PeerId::FromPublicKey(second->key.Public()), p2p::PeerId::FromPublicKey(first->key.Public()));
}

TEST(Identity, RefusesFilesItCannotUse) {
  TempDir tmp;
  const std::string rsa = std::string(TORV_FIXTURES) + "/rsa_private_key.pb";
  WriteFile(tmp.Join("rsa.key"), ReadFile(rsa));
  EXPECT_EQ(LoadOrCreate(tmp.Join("rsa.key")).error().Message(),
            "identity " + tmp.Join("rsa.key") + ": expected an ed25519 key, got RSA");
  // Both an empty file and a truncated one must fail to parse and stay byte for byte as they were.
  for (const std::string& content : {std::string(), std::string("\x08\x01\x12\x40\x01\x02", 6)}) {
    WriteFile(tmp.Join("bad.key"), content);
    auto got = LoadOrCreate(tmp.Join("bad.key"));
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().Message().starts_with("parse identity " + tmp.Join("bad.key") + ": "));
    EXPECT_EQ(ReadFile(tmp.Join("bad.key")), content);
  }
}

TEST(Identity, BareFileNameAndRacingProcessesShareOneKey) {
  TempDir tmp;
  const auto cwd = std::filesystem::current_path();
  // Changing the working directory makes the bare name, which has no directory part, resolve
  // inside tmp.
  std::filesystem::current_path(tmp.path());
  auto statuses = testing_support::RaceInProcesses(6, [](int) { return LoadOrCreate("switchboard.key").ok() ? 0 : 1; });
  std::filesystem::current_path(cwd);
  for (const int s : statuses) EXPECT_EQ(s, 0);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp.path())) ++entries;
  // Exactly two entries show that no temporary file survived the race.
  EXPECT_EQ(entries, 2u);  // the key and its lock file, nothing else
  auto loaded = LoadOrCreate(tmp.Join("switchboard.key"));
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded->created);
}

}  // namespace
}  // namespace torv::identity
