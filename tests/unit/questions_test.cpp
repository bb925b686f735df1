#include <gtest/gtest.h>

#include <set>

#include "core/analyze/questions.hpp"

using namespace sk;

namespace {

constexpr uint64_t kNow = 1800000000;
const std::vector<std::string> kRoots{"/r"};

std::vector<Question> ask(const std::vector<FileEntry>& files, const std::set<std::string>& dups = {},
                          uint64_t now = kNow, const SystemFacts& facts = this_system()) {
  return build_questions(
      files, kRoots, [&](std::string_view p) { return dups.count(std::string(p)) != 0; }, now, facts);
}

const Question* find(const std::vector<Question>& qs, const std::string& id) {
  for (const auto& q : qs)
    if (q.id == id) return &q;
  return nullptr;
}

}  // namespace

TEST(Questions, NoCandidateNoQuestion) {
  EXPECT_TRUE(ask({}).empty());
  EXPECT_TRUE(ask({{"/r/notes.txt", 10, 1}}).empty());
  EXPECT_TRUE(ask({{"/elsewhere/setup.dmg", 10, 1}}).empty());  // not loose in a root
}

TEST(Questions, AgeThresholdsAtExactlyAndOneSecondUnder) {
  struct Case {
    const char* name;
    uint64_t size;
    uint64_t threshold;
    const char* id;
  } cases[] = {
      {"Screenshot 2024-01-02.PNG", 10, 2678400, "old_screenshots"},
      {"Screen Recording 1.mov", 10, 1296000, "old_recordings"},
      {"film.mkv", 300000001, 15638400, "big_old_videos"},
      {"backup.zip", 10, 7862400, "old_archives"},
  };
  for (const auto& c : cases) {
    const std::string path = std::string("/r/") + c.name;
    const auto at = ask({{path, c.size, kNow - c.threshold}});
    ASSERT_NE(find(at, c.id), nullptr) << c.id;
    EXPECT_EQ(find(at, c.id)->count, 1u);
    const auto under = ask({{path, c.size, kNow - c.threshold + 1}});
    EXPECT_EQ(find(under, c.id), nullptr) << c.id;
  }
}

TEST(Questions, NameAndSizeTests) {
  const uint64_t old = 1;  // older than every threshold
  const auto qs = ask({
      {"/r/CleanShot 2023.png", 5, old},
      {"/r/ekran resmi 1.png", 5, old},
      {"/r/My screenshot.png", 5, old},  // must start with the word
      {"/r/exact.mp4", 300000000, old},  // exactly 300,000,000 is not big
      {"/r/EKRAN KAYDI.mov", 5, old},    // "kaydi" with a dotted i is another word
      {"/r/Setup.DMG", 7, kNow + 100},   // installers have no age bound
  });
  ASSERT_NE(find(qs, "old_screenshots"), nullptr);
  EXPECT_EQ(find(qs, "old_screenshots")->count, 2u);
  EXPECT_EQ(find(qs, "big_old_videos"), nullptr);
  EXPECT_EQ(find(qs, "old_recordings"), nullptr);
  ASSERT_NE(find(qs, "installers"), nullptr);
  EXPECT_EQ(find(qs, "installers")->title, "1 installers you probably already used");
}

TEST(Questions, InstallersAreThoseOfTheInstallerKind) {
  const std::vector<FileEntry> files = {
      {"/r/tool_1.2_amd64.deb", 5, 1}, {"/r/Tool-x86_64.AppImage", 5, 1}, {"/r/tool.rpm", 5, 1}, {"/r/setup.msi", 5, 1},
      {"/r/notes.txt", 5, 1},
  };
  // A Linux desktop's own packages are installers there; a Mac keeps to its
  // disk images and the setup files of Windows.
  const struct {
    const SystemFacts& facts;
    uint64_t installers;
  } systems[] = {{kLinuxFacts, 4}, {kMacFacts, 1}};
  for (const auto& system : systems) {
    const auto qs = ask(files, {}, kNow, system.facts);
    ASSERT_NE(find(qs, "installers"), nullptr);
    EXPECT_EQ(find(qs, "installers")->count, system.installers) << system.facts.ollama_label;
  }
}

// The archives question counts every archive kind, so its title names no two of them.
TEST(Questions, OldArchivesTitleNamesWhatItCounts) {
  const auto qs = ask({{"/r/backup.zip", 5, 1}, {"/r/src.tar.xz", 5, 1}, {"/r/old.7z", 5, 1}});
  ASSERT_NE(find(qs, "old_archives"), nullptr);
  EXPECT_EQ(find(qs, "old_archives")->count, 3u);
  EXPECT_EQ(find(qs, "old_archives")->title, "3 archives older than 3 months");
}

TEST(Questions, ModifiedZeroIsOldAndFutureIsNew) {
  EXPECT_NE(find(ask({{"/r/Screenshot a.png", 1, 0}}), "old_screenshots"), nullptr);
  EXPECT_EQ(find(ask({{"/r/Screenshot a.png", 1, kNow + 5}}), "old_screenshots"), nullptr);
  // A clock before 1970 reads 0: only installers and builds can be asked about.
  const auto qs = ask({{"/r/Screenshot a.png", 1, 0}, {"/r/a.iso", 1, 0}}, {}, 0);
  ASSERT_EQ(qs.size(), 1u);
  EXPECT_EQ(qs[0].id, "installers");
}

TEST(Questions, OlderAppBuildsByKey) {
  const auto qs = ask({
      {"/r/MyApp-1.0.apk", 100, 50},
      {"/r/myapp_2.0.apk", 200, 60},  // same key "myapp", newer: stays out
      {"/r/MyApp.apk", 300, 10},      // key "myapp.apk": a group of its own
      {"/r/Tool 1.ipa", 400, 70},     // key "tool": first met of two with equal times stays out
      {"/r/tool-2.ipa", 500, 70},
      {"/r/-x.aab", 600, 1},  // key "": alone
  });
  const Question* q = find(qs, "old_builds");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->count, 2u);
  EXPECT_EQ(q->bytes, 600u);
  EXPECT_EQ(q->samples, (std::vector<std::string>{"tool-2.ipa", "MyApp-1.0.apk"}));
  EXPECT_EQ(q->title, "2 older app builds (newest of each kept)");
}

TEST(Questions, DuplicateCopiesAreLeftOut) {
  const auto qs = ask({{"/r/a.dmg", 10, 1}, {"/r/b.dmg", 10, 1}}, {"/r/b.dmg"});
  ASSERT_EQ(qs.size(), 1u);
  EXPECT_EQ(qs[0].count, 1u);
  EXPECT_EQ(qs[0].samples, (std::vector<std::string>{"a.dmg"}));
}

TEST(Questions, SamplesAndOrder) {
  const auto qs = ask({
      {"/r/1.zip", 10, 1},
      {"/r/x/2.zip", 10, 1},  // not loose: "x" is no generic folder
      {"/r/untitled folder/same.zip", 30, 1},
      {"/r/new folder/same.zip", 20, 1},
      {"/r/3.zip", 40, 1},
      {"/r/4.zip", 5, 1},
      {"/r/a.pkg", 105, 1},  // installers: as many bytes as the archives
  });
  ASSERT_EQ(qs.size(), 2u);
  // Equal bytes keep the build order: installers first.
  EXPECT_EQ(qs[0].id, "installers");
  EXPECT_EQ(qs[1].id, "old_archives");
  EXPECT_EQ(qs[1].count, 5u);
  EXPECT_EQ(qs[1].bytes, 105u);
  EXPECT_EQ(qs[1].samples, (std::vector<std::string>{"3.zip", "same.zip", "same.zip", "1.zip"}));
  EXPECT_EQ(qs[1].options, (std::vector<Answer>{Answer::keep, Answer::archive, Answer::delete_}));
  EXPECT_EQ(qs[1].suggested, Answer::archive);
  EXPECT_EQ(qs[1].detail, "Often already unpacked somewhere else.");
}
