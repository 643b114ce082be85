/*
 * Checks lexical joining and cleaning, including root, empty and ".." cases. Then exercises
 * MkdirAll and ReadFile in a temporary directory: creation of nested parents, error text, errno
 * and the size limit.
 */
#include "base/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace base {
namespace {

TEST(Fs, CleanAndJoinPaths) {
  const struct {
    const char* a;
    const char* b;
    const char* joined;
  } cases[] = {
      {"/tmp/x", "networks.json", "/tmp/x/networks.json"},
      {"/tmp/x/", "networks.json", "/tmp/x/networks.json"},
      {"", "networks.json", "networks.json"},
      {"torv", "networks.json", "torv/networks.json"},
      {"./a//b/../c", "f", "a/c/f"},
      {"/", "f", "/f"},
      {"/..", "f", "/f"},
      {"../x", "f", "../x/f"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.a, c.b), c.joined);
  EXPECT_EQ(DirName("switchboard.key"), ".");
  EXPECT_EQ(DirName("/a/b/key"), "/a/b");
  EXPECT_EQ(DirName("/key"), "/");
  EXPECT_EQ(DirName("a//key"), "a");
}

TEST(Fs, MkdirAllAndReadFile) {
  testing_support::TempDir dir;
  // The trailing slash checks that the parent is found past it. The second call checks that an
  // existing directory succeeds.
  ASSERT_FALSE(MkdirAll(dir.Join("a/b/c/"), 0700));
  ASSERT_FALSE(MkdirAll(dir.Join("a/b/c"), 0700));  // existing is fine
  struct stat st {};
  ASSERT_EQ(stat(dir.Join("a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  testing_support::WriteFile(dir.Join("file"), "hello");
  EXPECT_EQ(MkdirAll(dir.Join("file"), 0700).Message(), "mkdir " + dir.Join("file") + ": not a directory");
  EXPECT_EQ(*ReadFile(dir.Join("file")), "hello");
  const auto missing = ReadFile(dir.Join("none"));
  EXPECT_EQ(missing.error().Message(), "open " + dir.Join("none") + ": no such file or directory");
  EXPECT_EQ(missing.error().Errno(), ENOENT);
  // A limit of 4 bytes refuses the 5-byte file.
  EXPECT_FALSE(ReadFile(dir.Join("file"), 4).ok());
}

}  // namespace
}  // namespace base
