// The journal: its line format, reading back, and appending after a stop.
#include <gtest/gtest.h>

#include "cleanup_fixture.hpp"
#include "src/cleanup/journal.hpp"
#include "src/platform/platform.hpp"

using namespace sk;
using namespace sk::testing;

namespace {

// Reduces entries to their step names, so a case can say which lines were kept without spelling
// out their fields.
std::vector<std::string> tags(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(step_tag(e.step));
  return out;
}

// Each call replaces the journal's content, which lets one directory serve a whole table of cases.
std::vector<std::string> read_tags(const TempDir& dir, const std::string& content) {
  write_file(journal_path(dir.path()), content);
  return tags(read_journal(dir.path()));
}

}  // namespace

TEST(Journal, LineFormat) {
  EXPECT_EQ(entry_line(Entry::make_mkdir("/a b")), R"({"step":"mkdir","path":"/a b"})");
  // Optional keys are left out when there is no value, not written as null: `part_of` here, and
  // `entries` with `bytes` in a done entry below.
  EXPECT_EQ(entry_line(Entry::make_begin("/f", "/t", true, 42)),
            R"({"step":"begin","from":"/f","to":"/t","remove":true,"ino":42})");
  EXPECT_EQ(entry_line(Entry::make_begin("/c/f", "/t", true, 42, "/c")),
            R"({"step":"begin","from":"/c/f","to":"/t","remove":true,"ino":42,"part_of":"/c"})");
  EXPECT_EQ(entry_line(Entry::make_done("/f", "/t")), R"({"step":"done","from":"/f","to":"/t"})");
  EXPECT_EQ(entry_line(Entry::make_done("/f", "/t", TreeSize{3, 70})),
            R"({"step":"done","from":"/f","to":"/t","entries":3,"bytes":70})");
  EXPECT_EQ(entry_line(Entry::make(Step::committed)), R"({"step":"committed"})");
  EXPECT_EQ(entry_line(Entry::make(Step::rolled_back)), R"({"step":"rolled_back"})");
  EXPECT_EQ(entry_line(Entry::make(Step::reopened)), R"({"step":"reopened"})");
  EXPECT_EQ(entry_line(Entry::make_merged("/f", "/t")), R"({"step":"merged","from":"/f","to":"/t"})");
  // Short escapes where they exist, \u00xx in lower case otherwise, "/" and
  // non-ASCII as they are.
  EXPECT_EQ(entry_line(Entry::make_mkdir("/a\nb\"c\\d\x01\x1f\t/é")),
            "{\"step\":\"mkdir\",\"path\":\"/a\\nb\\\"c\\\\d\\u0001\\u001f\\t/é\"}");
}

TEST(Journal, RoundTripOfAwkwardNames) {
  TempDir dir;
  auto platform = make_linux_platform("app.test");
  // These names hold what could break a format of one record per line: a line feed, CR LF, a
  // quote, a backslash, a control byte and characters of several bytes.
  const std::vector<std::string> names = {"/h/line\nbreak", "/h/quote\"d",    "/h/back\\slash",
                                          "/h/ctl\x01x",    "/h/café ü 名前", "/h/crlf\r\n"};
  std::vector<Entry> written;
  {
    // The inner scope ends the journal's life before the file is read back.
    Journal j = Journal::create(dir.path(), *platform);
    for (size_t i = 0; i < names.size(); ++i) {
      written.push_back(Entry::make_mkdir(names[i]));
      // The index varies the optional parts. `remove` is true for even i and `part_of` is present
      // for i = 0 and 3, so i = 0 to 3 already give all four combinations of the two. The done
      // entry carries a size for even i only.
      written.push_back(Entry::make_begin(names[i], names[i] + " (2)", i % 2 == 0, 1000 + i,
                                          i % 3 == 0 ? std::optional(names[i] + "/..x") : std::nullopt));
      written.push_back(
          Entry::make_done(names[i], names[i] + " (2)", i % 2 == 0 ? std::optional(TreeSize{i, 9}) : std::nullopt));
    }
    written.push_back(Entry::make(Step::committed));
    for (const auto& e : written) j.append(e);
  }
  EXPECT_EQ(read_journal(dir.path()), written);
  // One line per entry: names with line breaks never split a line.
  const std::string raw = read_file(journal_path(dir.path()));
  // Six names with three entries each, and the closing committed, make 19 line feeds. A raw line
  // feed from the first or last name would raise the count.
  EXPECT_EQ(static_cast<size_t>(std::count(raw.begin(), raw.end(), '\n')), written.size());
}

TEST(Journal, PathsThatAreNotUtf8AreRefusedBeforeWriting) {
  TempDir dir;
  auto platform = make_linux_platform("app.test");
  Journal j = Journal::create(dir.path(), *platform);
  j.append(Entry::make_mkdir("/ok"));
  // The JournalError handler stands before the Failure one, so that a failed write is told apart
  // from a path refused for its text. The two must stay distinct, because here nothing went wrong
  // with the file.
  try {
    // A lone 0xE9 opens a three-byte UTF-8 sequence that never comes, so the path cannot be
    // written as JSON text.
    j.append(Entry::make_mkdir("/caf\xE9"));
    FAIL() << "appended";
  } catch (const JournalError&) {
    FAIL() << "reported as a failed write";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "path contains invalid UTF-8 characters");
  }
  // The refused entry leaves no partial line behind, and the entry before it stays whole.
  EXPECT_EQ(read_file(journal_path(dir.path())), "{\"step\":\"mkdir\",\"path\":\"/ok\"}\n");
}

TEST(Journal, ReaderSkipsWhatItCannotRead) {
  TempDir dir;
  const std::string mk = R"({"step":"mkdir","path":"/a"})";
  const std::string co = R"({"step":"committed"})";
  // Each case gives the journal's text and the steps that must survive reading. A line that is
  // malformed, repeats a known key or names a relative path is dropped, and reading goes on with
  // the next. Invalid UTF-8 is different: it ends the list, so even the good committed line after
  // it is not returned.
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> want;
  } cases[] = {
      {"empty", "", {}},
      {"crlf", mk + "\r\n" + co + "\r\n", {"mkdir", "committed"}},
      {"wrong case, no step, blank line",
       R"({"step":"Mkdir","path":"/a"})"
       "\n"
       R"({"path":"/a"})"
       "\n\n" +
           co + "\n",
       {"committed"}},
      {"extra keys and step last",
       R"({"x":[1,{"y":2}],"path":"/a","step":"mkdir"})"
       "\n"
       R"({"step":"committed","why":"ok"})"
       "\n",
       {"mkdir", "committed"}},
      {"remove as a string",
       R"({"step":"begin","from":"/a","to":"/b","remove":"true"})"
       "\n" +
           co + "\n",
       {"committed"}},
      {"invalid UTF-8 ends the list",
       mk +
           "\n"
           R"({"step":"mkdir","path":"/caf)"
           "\xE9"
           R"("})"
           "\n" +
           co + "\n",
       {"mkdir"}},
      {"last line cut short",
       mk + "\n"
            R"({"step":"comm)",
       {"mkdir"}},
      {"last line complete without its line feed", mk + "\n" + co, {"mkdir", "committed"}},
      {"repeated step or field",
       R"({"step":"committed","step":"committed"})"
       "\n"
       R"({"step":"mkdir","path":"/a","path":"/b"})"
       "\n" +
           co + "\n",
       {"committed"}},
      {"a repeated unknown key is ignored",
       R"({"step":"committed","x":1,"x":2})"
       "\n",
       {"committed"}},
      {"white space around, nothing after", " \t" + co + " \r\n" + co + " x\n[1]\n\"s\"\n", {"committed"}},
      {"an unknown step",
       R"({"step":"deleted"})"
       "\n"
       R"({"step":5})"
       "\n",
       {}},
      // Relative to wherever the process runs: no place a clean-up ever used.
      {"empty and relative paths",
       R"({"step":"mkdir","path":""})"
       "\n"
       R"({"step":"begin","from":"a","to":"/b","remove":true})"
       "\n"
       R"({"step":"done","from":"/a","to":"b"})"
       "\n" +
           co + "\n",
       {"committed"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_tags(dir, c.content), c.want) << c.name;
}

TEST(Journal, FinishedOnlyByCommittedOrRolledBack) {
  using E = Entry;
  EXPECT_FALSE(journal_finished({}));
  EXPECT_FALSE(journal_finished({E::make(Step::reopened)}));
  // Order counts: a reopened after a committed makes the journal unfinished again, while a
  // rolled_back after a reopened finishes it. An empty journal is unfinished.
  EXPECT_FALSE(journal_finished({E::make(Step::committed), E::make(Step::reopened)}));
  EXPECT_FALSE(journal_finished({E::make_begin("/a", "/b", false, 1)}));
  EXPECT_TRUE(journal_finished({E::make(Step::committed)}));
  EXPECT_TRUE(journal_finished({E::make(Step::reopened), E::make(Step::rolled_back)}));
}

TEST(Journal, OpeningEndsATornLastLine) {
  TempDir dir;
  auto platform = make_linux_platform("app.test");
  const std::string mk = R"({"step":"mkdir","path":"/a"})";
  // A stop mid-write leaves a partial line, possibly cut inside a character
  // (é, €, an emoji); a complete line may lack its line feed.
  for (const std::string& tail :
       {std::string(R"({"step":"beg)"), std::string(R"({"step":"begin","from":"/caf)") + "\xC3",
        std::string(R"({"step":"begin","from":"/)") + "\xE2\x82",
        std::string(R"({"step":"begin","from":"/)") + "\xF0\x9F", std::string(R"({"step":"begin","from":"/)") + "\xE0",
        std::string(R"({"step":"begin","from":"/)") + "\xF0", std::string()}) {
    // With a tail, the first line is complete and the tail is the torn one. With the empty tail,
    // the first line itself is the one that lacks its line feed, and it must be kept.
    write_file(journal_path(dir.path()), mk + (tail.empty() ? "" : "\n" + tail));
    {
      Journal j = Journal::open(dir.path(), *platform);
      // Without a line break put in by opening, this entry would be glued to the torn tail and
      // lost with it. For tails cut inside a character a line break alone would not be enough,
      // since the reader stops at invalid UTF-8 and would never reach this line.
      j.append(Entry::make(Step::committed));
    }
    EXPECT_EQ(tags(read_journal(dir.path())), (std::vector<std::string>{"mkdir", "committed"})) << tail;
  }
}

TEST(Journal, OpenModes) {
  TempDir dir;
  auto platform = make_linux_platform("app.test");
  EXPECT_THROW(
      {
        try {
          // The inner handler checks the message and throws again, so that the outer macro still
          // sees the exception and its type.
          read_journal(dir.path());
        } catch (const Failure& f) {
          EXPECT_STREQ(f.what(), "No such file or directory (os error 2)");
          throw;
        }
      },
      Failure);
  // Opening is for a journal that exists: it fails on a missing one and, as the next line checks,
  // does not create it.
  EXPECT_THROW(Journal::open(dir.path(), *platform), Failure);
  EXPECT_FALSE(exists(journal_path(dir.path())));
  { Journal j = Journal::create(dir.path(), *platform); }
  // A journal just created reads as an empty list, unlike a missing one, which is an error.
  EXPECT_TRUE(read_journal(dir.path()).empty());
  try {
    // Creation is exclusive: a journal already there makes it fail, so the record of an earlier
    // run cannot be overwritten.
    Journal::create(dir.path(), *platform);
    FAIL() << "created twice";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "File exists (os error 17)");
  }
  struct stat st {};
  // This stops the test on failure, since the mode compared below would otherwise not come from
  // the file. The mode also carries the file type, hence the mask there.
  ASSERT_EQ(::stat(journal_path(dir.path()).c_str(), &st), 0);
  // A journal names the person's files: it is theirs alone to read.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
