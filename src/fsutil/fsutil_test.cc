/*
 * Tests WriteFileAtomic and LockFile in a real temporary directory. It checks that replacement
 * keeps the requested mode and leaves no temporary file, whether it succeeds or the rename fails.
 * It checks that a lock excludes other open files in the same process and other processes, and
 * that it is released when its holder exits. Each test makes its own TempDir, so tests share no
 * files.
 */
#include "fsutil/fsutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "support/processes.h"
#include "support/temp_dir.h"

namespace torv::fsutil {
namespace {

using testing_support::ReadFile;
using testing_support::TempDir;

// Counts every entry in dir, hidden ones included, so a leftover ".torv-" temporary file would
// raise the count.
size_t CountEntries(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(WriteFileAtomic, ReplacesWithModeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.Join("state.json");
  ASSERT_FALSE(WriteFileAtomic(path, "one", 0600));
  // The temporary file starts at 0600, so reading back 0640 shows the requested mode is applied
  // before the rename.
  ASSERT_FALSE(WriteFileAtomic(path, "two", 0640));
  EXPECT_EQ(ReadFile(path), "two");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(CountEntries(dir.path()), 1u);
}

TEST(WriteFileAtomic, FailedRenameRemovesTheTemporaryFile) {
  TempDir dir;
  std::filesystem::create_directory(dir.Join("target"));
  testing_support::WriteFile(dir.Join("target/inside"), "x");  // a non-empty directory cannot be replaced
  const base::Error err = WriteFileAtomic(dir.Join("target"), "data", 0600);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("rename " + dir.path() + "/.torv-")) << err.Message();
  // Only "target" remains, so the temporary file made beside it was removed after the rename
  // failed.
  EXPECT_EQ(CountEntries(dir.path()), 1u);
  // A path whose directory does not exist is an error too.
  EXPECT_TRUE(WriteFileAtomic(dir.Join("missing/file"), "x", 0600));
}

TEST(LockFile, ExcludesOtherOpenFilesInThisProcess) {
  TempDir dir;
  const std::string path = dir.Join("x.lock");
  auto first = LockFile(path);
  ASSERT_TRUE(first.ok());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::atomic<bool> acquired{false};
  std::thread other([&] {
    auto second = LockFile(path);
    acquired = second.ok();
  });
  // The pause gives the thread time to block in LockFile; acquired still being false shows it is
  // waiting on the first lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(acquired);
  EXPECT_FALSE(first->Unlock());
  other.join();
  EXPECT_TRUE(acquired);
  EXPECT_FALSE(first->Unlock());  // a second unlock does nothing
}

TEST(LockFile, SerialisesProcessesAndDiesWithThem) {
  TempDir dir;
  const std::string lock = dir.Join("counter.lock");
  const std::string counter = dir.Join("counter");
  testing_support::WriteFile(counter, "0");
  // Each process increments the counter under the lock; none may be lost.
  const auto statuses = testing_support::RaceInProcesses(8, [&](int) {
    for (int i = 0; i < 20; ++i) {
      // held lives to the end of each iteration, so each read and rewrite happens under the lock;
      // 8 processes of 20 increments must reach 160.
      auto held = LockFile(lock);
      if (!held.ok()) return 1;
      const int value = std::stoi(ReadFile(counter));
      if (WriteFileAtomic(counter, std::to_string(value + 1), 0600)) return 2;
    }
    return 0;
  });
  for (const int s : statuses) EXPECT_EQ(s, 0);
  EXPECT_EQ(ReadFile(counter), "160");

  // A holder that dies releases the lock.
  testing_support::RaceInProcesses(1, [&](int) {
    auto held = LockFile(lock);
    // _exit skips the FileLock destructor, so only the end of the process can release the lock
    // that the next LockFile then obtains.
    _exit(held.ok() ? 0 : 1);
    return 0;
  });
  auto after = LockFile(lock);
  EXPECT_TRUE(after.ok());
}

}  // namespace
}  // namespace torv::fsutil
