/*
 * Tests networks.json handling: the exact encoded bytes and a round trip through Decode, lenient
 * and strict decoding, and edits by label. It also checks the permissions and failure paths of
 * Load and Update in a temporary directory, and concurrent Update calls from separate processes.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/processes.h"
#include "support/temp_dir.h"

namespace torv::config {
namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Keeps the permission bits including setuid, setgid and sticky; a failed stat records a test
// failure and yields 0.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(Config, FileFormByteForByte) {
  Config c;
  EXPECT_EQ(Encode(c), "{\n  \"networks\": null,\n  \"default\": \"\"\n}\n");
  ASSERT_FALSE(c.Add({"home", "laptop", "abandon about", false, false, {}}));
  ASSERT_FALSE(c.Add({"work<&>", "pc", "s", true, true, {"/ip4/1.2.3.4/tcp/1/p2p/X", "/dns4/b/tcp/2/p2p/Y"}}));
  c.Default = "home";
  EXPECT_EQ(Encode(c),
            "{\n"
            "  \"networks\": [\n"
            "    {\n"
            "      \"label\": \"home\",\n"
            "      \"name\": \"laptop\",\n"
            "      \"secret\": \"abandon about\",\n"
            "      \"lan\": false\n"
            "    },\n"
            "    {\n"
            "      \"label\": \"work\\u003c\\u0026\\u003e\",\n"
            "      \"name\": \"pc\",\n"
            "      \"secret\": \"s\",\n"
            "      \"lan\": true,\n"
            "      \"dht_published\": true,\n"
            "      \"switchboards\": [\n"
            "        \"/ip4/1.2.3.4/tcp/1/p2p/X\",\n"
            "        \"/dns4/b/tcp/2/p2p/Y\"\n"
            "      ]\n"
            "    }\n"
            "  ],\n"
            "  \"default\": \"home\"\n"
            "}\n");
  // Comparing re-encoded text checks that Decode keeps every field Encode writes.
  auto back = Decode(Encode(c));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(Encode(*back), Encode(c));
}

// Mixed-case keys, unknown keys (color, version) and a null dht_published must all be accepted;
// the null leaves DHTPublished at its default false.
TEST(Config, ReadsLeniently) {
  auto c = Decode(R"({"NETWORKS":[{"Label":"a","NAME":"n","secret":"s","Lan":true,"color":"red",
                                   "dht_published":null,"Switchboards":["x"]}],"Default":"a","version":3})");
  ASSERT_TRUE(c.ok()) << c.error().Message();
  ASSERT_EQ(c->Networks.size(), 1u);
  EXPECT_EQ(c->Networks[0].Label, "a");
  EXPECT_EQ(c->Networks[0].Name, "n");
  EXPECT_TRUE(c->Networks[0].LAN);
  EXPECT_FALSE(c->Networks[0].DHTPublished);
  EXPECT_EQ(c->Networks[0].Switchboards, std::vector<std::string>{"x"});
  EXPECT_EQ(c->Default, "a");
  EXPECT_TRUE(Decode("{}")->Networks.empty());
  // Each must fail: empty text, unfinished JSON, networks as an object, a string for lan, and a
  // number for default.
  for (const char* bad : {"", "[", R"({"networks":{}})", R"({"networks":[{"lan":"yes"}]})", R"({"default":1})"}) {
    EXPECT_FALSE(Decode(bad).ok()) << bad;
  }
}

// A duplicate label is refused with the exact message. Edits to an unknown label do nothing and
// add no entry, and Find is case-sensitive.
TEST(Config, EditsByLabel) {
  Config c;
  ASSERT_FALSE(c.Add({"a", "n", "s", false, false, {}}));
  EXPECT_EQ(c.Add({"a", "m", "t", false, false, {}}).Message(), "a network labeled \"a\" already exists");
  c.SetDHTPublished("a", true);
  c.SetSwitchboards("a", {"x"});
  c.SetDHTPublished("zzz", true);
  c.SetSwitchboards("zzz", {"y"});
  ASSERT_EQ(c.Networks.size(), 1u);
  EXPECT_TRUE(c.Find("a")->DHTPublished);
  EXPECT_EQ(c.Find("a")->Switchboards, std::vector<std::string>{"x"});
  EXPECT_EQ(c.Find("A"), nullptr);
}

TEST(Config, LoadAndUpdateOnDisk) {
  TempDir tmp;
  // Two levels below the temporary directory, so Update has to create the parents.
  const std::string dir = tmp.Join("cfg/torv");
  auto empty = Load(dir);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->Networks.empty());
  EXPECT_FALSE(std::filesystem::exists(tmp.Join("cfg")));  // Load creates nothing

  ASSERT_FALSE(Update(dir, [](Config& c) { return c.Add({"home", "laptop", "s", false, false, {}}); }));
  // The directory's mode comes from CreateDir's 0700 and the file's from the 0600 passed to
  // WriteFileAtomic.
  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_EQ(ModeOf(dir + "/networks.json"), 0600u);
  EXPECT_EQ(ModeOf(dir + "/networks.json.lock"), 0600u);
  EXPECT_EQ(Load(dir)->Networks.at(0).Name, "laptop");

  // A refused change writes nothing and leaves no temporary file.
  const std::string before = ReadFile(dir + "/networks.json");
  EXPECT_EQ(Update(dir, [](Config&) { return base::Error::New("no thanks"); }).Message(), "no thanks");
  EXPECT_EQ(ReadFile(dir + "/networks.json"), before);
  // Only networks.json and networks.json.lock may remain in the directory.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 2u);

  // A broken file is reported and left alone.
  WriteFile(dir + "/networks.json", "{broken");
  auto broken = Load(dir);
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().Message().starts_with("parse config " + dir + "/networks.json: ")) << broken.error().Message();
  // Update fails on loading the broken file before running change, so nothing is written over it.
  EXPECT_TRUE(Update(dir, [](Config&) { return base::Error(); }));
  EXPECT_EQ(ReadFile(dir + "/networks.json"), "{broken");

  // A regular file where a directory is needed makes CreateDir fail; the expected text shows its
  // wrap around the mkdir error.
  WriteFile(tmp.Join("plain"), "");
  EXPECT_EQ(Update(tmp.Join("plain/sub"), [](Config&) { return base::Error(); }).Message(),
            "create config dir " + tmp.Join("plain/sub") + ": mkdir " + tmp.Join("plain") + ": not a directory");
}

// Six processes each add a distinct label; all six must survive, which only holds if each
// load-change-save runs under the lock.
TEST(Config, ConcurrentUpdatesFromProcessesLoseNothing) {
  TempDir tmp;
  const std::string dir = tmp.path();
  auto statuses = testing_support::RaceInProcesses(6, [&](int i) {
    return Update(dir, [&](Config& c) { return c.Add({"net" + std::to_string(i), "n", "s", false, false, {}}); }) ? 1 : 0;
  });
  for (const int s : statuses) EXPECT_EQ(s, 0);
  EXPECT_EQ(Load(dir)->Networks.size(), 6u);

  // All six add the same label: exactly one gets status 0, the rest fail Add's duplicate check, so
  // the count goes from six to seven.
  statuses = testing_support::RaceInProcesses(6, [&](int i) {
    return Update(dir, [&](Config& c) { return c.Add({"same", std::to_string(i), "s", false, false, {}}); }) ? 1 : 0;
  });
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0), 1);
  EXPECT_EQ(Load(dir)->Networks.size(), 7u);
}

}  // namespace
}  // namespace torv::config
