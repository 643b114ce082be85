/*
 * Exercises Record, Load, Encode and Decode on temporary directories. It checks label ordering,
 * name order, byte-exact layout and the file mode, that recording a known name leaves the file
 * untouched, that empty forms decode leniently, and that an unparsable file is refused and kept.
 */
#include "refs/refs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace torv::refs {
namespace {

using testing_support::ReadFile;
using testing_support::TempDir;

TEST(Refs, RecordKeepsFirstUseOrderAndSortsLabels) {
  TempDir tmp;
  // The nested path does not exist yet, which shows Record creates the parent directories.
  const std::string dir = tmp.Join("new/torv");
  ASSERT_FALSE(Record(dir, "work", "b"));
  ASSERT_FALSE(Record(dir, "work", "a"));
  ASSERT_FALSE(Record(dir, "home", "Laptop"));
  // This differs from the previous name only in case, so it is recorded as a new name.
  ASSERT_FALSE(Record(dir, "home", "laptop"));
  EXPECT_EQ(ReadFile(dir + "/references.json"),
            "{\n"
            "  \"networks\": {\n"
            "    \"home\": [\n"
            "      \"Laptop\",\n"
            "      \"laptop\"\n"
            "    ],\n"
            "    \"work\": [\n"
            "      \"b\",\n"
            "      \"a\"\n"
            "    ]\n"
            "  }\n"
            "}\n");
  struct stat before {};
  ASSERT_EQ(stat((dir + "/references.json").c_str(), &before), 0);
  EXPECT_EQ(before.st_mode & 0777, 0600u);
  // Recording a known name writes nothing.
  ASSERT_FALSE(Record(dir, "work", "b"));
  struct stat after {};
  ASSERT_EQ(stat((dir + "/references.json").c_str(), &after), 0);
  // The same inode and the same nanosecond mtime show the file was neither replaced nor rewritten.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST(Refs, LenientReadsAndBrokenFiles) {
  EXPECT_EQ(Encode({}), "{\n  \"networks\": {}\n}\n");
  // Each form decodes to an empty record, including an object with only unrelated keys.
  for (const char* empty : {"{}", R"({"networks":null})", "null", R"({"other":1})"}) {
    auto refs = Decode(empty);
    ASSERT_TRUE(refs.ok()) << empty;
    EXPECT_TRUE(refs->Networks.empty());
  }
  TempDir tmp;
  testing_support::WriteFile(tmp.Join("references.json"), "not json");
  const base::Error err = Record(tmp.path(), "home", "x");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("parse references " + tmp.Join("references.json") + ": ")) << err.Message();
  // The broken file is left exactly as it was.
  EXPECT_EQ(ReadFile(tmp.Join("references.json")), "not json");
  EXPECT_TRUE(Load(tmp.path()).error().Message().starts_with("parse references"));
}

}  // namespace
}  // namespace torv::refs
