/*
 * Checks how files are sorted into folders, from the reading of a name to the finished list of
 * moves. The text rules come first, each on its own: kind by extension, category by name, label to
 * folder pieces, numbered names and UTC months. Later tests send labelled files through
 * `plan_organize` or `rule_styles` and compare target paths, folder previews and JSON. Files are
 * passed by pointer, so each test keeps its entries alive for as long as it uses them. The four
 * rule styles have a fixed order, which the tests rely on when they index them.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/base/error.hpp"
#include "core/analyze/file_kinds.hpp"
#include "core/analyze/organize.hpp"
#include "core/analyze/smart_categories.hpp"
#include "core/base/calendar.hpp"
#include "src/json/style_reply.hpp"

using namespace sk;

namespace {

const std::vector<ExistingFolder> kNoExisting;

// Plans files that all carry one label.
std::vector<PlanMove> plan_all(const std::vector<FileEntry>& files, const std::string& label,
                               const std::vector<std::string>& roots,
                               const std::vector<ExistingFolder>& existing = kNoExisting) {
  std::vector<LabeledFile> pairs;
  // The pair holds the address of the caller's entry. The loop must bind by reference, since the
  // address of a copy would dangle once the iteration ends.
  for (const auto& f : files) pairs.push_back({&f, label});
  return plan_organize(pairs, roots, existing);
}

std::vector<std::string> targets(const std::vector<PlanMove>& plan) {
  std::vector<std::string> out;
  for (const auto& m : plan) out.push_back(m.to);
  return out;
}

// The path is always the root joined with the name, so one folder name can be set up under several
// roots.
ExistingFolder existing_folder(const std::string& root, const std::string& name) {
  return ExistingFolder{name, root + "/" + name, root, 0, {}};
}

}  // namespace

TEST(FileKinds, ExtensionTable) {
  // The table lookup is exact: it neither lower-cases nor trims. "JPG", "docx " with its blank and
  // "exe." with its dot all fall to Other, so a caller has to prepare the extension first.
  struct Case {
    const char* ext;
    const char* kind;
  } cases[] = {
      {"jpg", "Images"},         {"tiff", "Images"},     {"heic", "Images"},
      {"mov", "Videos"},         {"mpeg", "Videos"},     {"flac", "Music & Audio"},
      {"aiff", "Music & Audio"}, {"md", "Documents"},    {"numbers", "Documents"},
      {"ai", "Design"},          {"afdesign", "Design"}, {"7z", "Archives"},
      {"bz2", "Archives"},       {"iso", "Installers"},  {"dmg", "Installers"},
      {"ipa", "App Builds"},     {"woff2", "Fonts"},     {"webarchive", "Web Pages"},
      {"htm", "Web Pages"},      {"sqlite", "Data"},     {"yml", "Data"},
      {"JPG", "Other"},          {"", "Other"},          {"docx ", "Other"},
      {"exe.", "Other"},         {"download", "Other"},
  };
  // The kind comes back as a C string, so the texts are compared; plain equality would compare
  // addresses.
  for (const auto& c : cases) EXPECT_STREQ(kind_for_extension(c.ext), c.kind) << c.ext;
}

// The packages a Linux desktop installs from are its installers; a Mac keeps
// to the disk images and setup files of its own and of Windows.
TEST(FileKinds, LinuxPackagesAreInstallersOnLinux) {
  // The system facts are passed in, so the rules for both systems are checked on one machine.
  for (const SystemFacts* facts : {&kLinuxFacts, &kMacFacts}) {
    const char* const package_kind = facts == &kLinuxFacts ? "Installers" : "Other";
    struct Case {
      const char* path;
      const char* kind;
    } cases[] = {
        {"/d/tool_1.2_amd64.deb", package_kind},
        {"/d/tool-1.2.x86_64.rpm", package_kind},
        {"/d/Tool-x86_64.AppImage", package_kind},
        {"/d/app.flatpak", package_kind},
        {"/d/app.flatpakref", package_kind},
        {"/d/tool_42.snap", package_kind},
        {"/d/setup.dmg", "Installers"},
        {"/d/setup.EXE", "Installers"},
        {"/d/tool.tar.xz", "Archives"},
    };
    for (const auto& c : cases) {
      // Two functions give the kind of a path, and they must agree on each case, including the
      // upper-case .EXE.
      EXPECT_EQ(kind_of_file(c.path, *facts), c.kind) << c.path;
      EXPECT_STREQ(kind_of_path(c.path, *facts), c.kind) << c.path;
    }
    // The category follows the same facts as the kind: the package counts as an installer on one
    // system and is unsorted on the other.
    EXPECT_STREQ(smart_category("/d/Tool-x86_64.AppImage", *facts),
                 facts == &kLinuxFacts ? "Apps & Installers" : "Everything Else");
  }
  // Compares addresses: the facts of the running system are the Linux set itself, not an equal
  // copy.
  EXPECT_EQ(&this_system(), &kLinuxFacts);
}

TEST(FileKinds, KindOfFileLowerCasesTheExtension) {
  // A leading dot does not start an extension, so `.bashrc` has none, but `..md` has one after its
  // second dot. A trailing dot gives an empty extension, and `/` and `..` have no file name to
  // take one from. An invalid byte in the stem does not spoil the extension.
  struct Case {
    const char* path;
    const char* kind;
  } cases[] = {
      {"/a/Photo.JPG", "Images"},
      {"/a/archive.tar.gz", "Archives"},
      {"/a/report.pdf.download", "Other"},
      {"/a/.bashrc", "Other"},
      {"/a/Makefile", "Other"},
      {"/a/notes.", "Other"},
      {"/a/..md", "Documents"},
      {"/", "Other"},
      {"/a/..", "Other"},
      {"/a/\xFF.PDF", "Documents"},
      {"/a/x.\xC3\x89PUB", "Other"},  // "ÉPUB" lower-cases to "épub", which is no known extension
  };
  for (const auto& c : cases) EXPECT_EQ(kind_of_file(c.path), c.kind) << c.path;
  // Lower-casing reaches beyond ASCII: the two bytes of É become those of é, not just X becoming
  // x.
  EXPECT_EQ(lower_extension("/a/B.\xC3\x89X"), "\xC3\xA9x");
}

TEST(SmartCategory, RulesInOrder) {
  // Name rules come before the extension and rank among themselves: `invoice logo.png` goes to
  // invoices though `logo.pdf` is design, and `logo-book.pdf` goes to books. A screenshot name
  // counts only at the start, so `My screenshot.png` is an image, but it also holds for a .mov or
  // for no extension. Camera names count for pictures only, so `IMG_2041.MOV` is a video.
  struct Case {
    const char* name;
    const char* category;
  } cases[] = {
      {"IMG_2041.JPG", "Photos"},
      {"DSC0001.png", "Photos"},
      {"PXL_20240101.jpg", "Photos"},
      {"photo-1.webp", "Photos"},
      {"anything.heic", "Photos"},
      {"photo_1.png", "Images"},
      {"IMG_2041.MOV", "Videos"},
      {"Screenshot 2024-05-01 at 10.00.00.png", "Screenshots"},
      {"Screen Shot 2019-01-01.png", "Screenshots"},
      {"CleanShot 2024.png", "Screenshots"},
      {"Ekran Resmi 2024.png", "Screenshots"},
      {"Screenshot.mov", "Screenshots"},
      {"screenshot", "Screenshots"},
      {"My screenshot.png", "Images"},
      {"Screen Recording 2024-05-01.mov", "Screen Recordings"},
      {"Ekran Kayd\xC4\xB1 2024.mov", "Screen Recordings"},
      {"Agenda.pdf", "Paperwork"},
      {"syntax-notes.txt", "Paperwork"},
      {"S\xC3\x96ZLE\xC5\x9EME.pdf", "Paperwork"},
      {"contest-entry.png", "Invoices & Receipts"},
      {"silicon.png", "Design & Branding"},
      {"invoice logo.png", "Invoices & Receipts"},
      {"logo.pdf", "Design & Branding"},
      {"logo-book.pdf", "Books"},
      {"guide.docx", "Documents"},
      {"novel.epub", "Books"},
      {"poster.psd", "Design & Branding"},
      {"setup.dmg", "Apps & Installers"},
      {"app.apk", "Apps & Installers"},
      {"font.ttf", "Everything Else"},
      {"page.html", "Everything Else"},
      {"data.json", "Everything Else"},
      {"README", "Everything Else"},
      {"song.mp3", "Music & Audio"},
      {"backup.zip", "Archives"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(smart_category(std::string("/home/me/Desktop/") + c.name), c.category) << c.name;
}

TEST(FolderSegments, CleanedPieces) {
  // Only a slash with a blank on both sides separates pieces; other slashes, backslashes and
  // colons become "-". Pieces that are empty, "." or ".." are dropped, so a label cannot lead out
  // of its root. Trimming includes the wide and the no-break space, and an invalid byte becomes
  // U+FFFD. Some literals are split after a hex escape because the letters that follow would be
  // read as more hex digits.
  struct Case {
    std::string label;
    std::vector<std::string> pieces;
  } cases[] = {
      {"Images / 2024", {"Images", "2024"}},
      {"Photos /2024", {"Photos -2024"}},
      {" / ", {}},
      {".. / .", {}},
      {"", {}},
      {"Tax: 2024 / Q1\\Q2", {"Tax- 2024", "Q1-Q2"}},
      {"  \xE3\x80\x80Wide\xC2\xA0 / x", {"Wide", "x"}},
      {"a / / b", {"a", "- b"}},  // the first " / " takes the blank before the second slash
      // Control characters inside a piece are replaced; at its ends they are blank space.
      {std::string("Pho\0tos", 7), {"Pho-tos"}},
      {"\tTabbed\n / line\x01"
       "feed\x7f",
       {"Tabbed", "line-feed-"}},
      {"C1\xC2\x9B"
       "char",
       {"C1-char"}},
      {"bad\xFF", {"bad\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_segments(c.label), c.pieces) << c.label;
}

TEST(FolderSegments, LongPiecesAreCutOnACharacterBoundary) {
  // The limit is 255 bytes for one piece, not for the whole label.
  const auto ascii = folder_segments(std::string(300, 'a'));
  ASSERT_EQ(ascii.size(), 1u);
  EXPECT_EQ(ascii[0].size(), 255u);
  std::string accented;
  // Two bytes each make 400 in all. A cut at 255 would split a character, so 127 whole ones
  // remain, which is 254 bytes.
  for (int i = 0; i < 200; ++i) accented += "\xC3\xA9";
  const auto cut = folder_segments(accented);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].size(), 254u);
}

TEST(NumberedName, SplitsAtTheLastDot) {
  // The number goes before the last dot, so `archive.tar.gz` is numbered inside. A leading dot is
  // no extension, which puts the number at the end of `.profile`. A number already in the name is
  // not raised: `a (2).txt` gets a second one.
  struct Case {
    const char* name;
    uint64_t n;
    const char* want;
  } cases[] = {
      {"a.txt", 2, "a (2).txt"},       {"README", 2, "README (2)"}, {"archive.tar.gz", 2, "archive.tar (2).gz"},
      {".profile", 2, ".profile (2)"}, {"notes.", 2, "notes (2)."}, {"a (2).txt", 2, "a (2) (2).txt"},
      {"x.y", 10, "x (10).y"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.n), c.want) << c.name;
}

TEST(NumberedName, NeverExceeds255Bytes) {
  const std::string long_stem = std::string(251, 's') + ".txt";  // 255 bytes
  // The stem gives way, not the number or the extension: " (12)" takes 5 bytes and ".txt" 4, so
  // 246 of the 251 stem bytes stay.
  const std::string numbered = numbered_name(long_stem, 12);
  EXPECT_EQ(numbered.size(), 255u);
  EXPECT_TRUE(numbered.ends_with("s (12).txt"));

  const std::string long_ext = "a." + std::string(253, 'e');  // no room left for the stem
  // The extension with its dot takes 254 bytes, which leaves no room for " (2)". The name is then
  // cut as a whole to 251 bytes and the number put at its end, for 255 again.
  const std::string cut = numbered_name(long_ext, 2);
  EXPECT_EQ(cut.size(), 255u);
  EXPECT_TRUE(cut.starts_with("a.eee"));
  EXPECT_TRUE(cut.ends_with(" (2)"));
}

TEST(UtcDates, CalendarOfUnixSeconds) {
  // The cases sit on the edges: the last second of a leap February and the first of March, the
  // leap day of 2000, and the step to a five-digit year. The largest value must stay unsigned,
  // since as a signed number it would be -1 and fall in 1969. Its year needs more than 32 bits.
  struct Case {
    uint64_t t;
    int64_t year;
    unsigned month;
  } cases[] = {
      {0, 1970, 1},
      {1709251199, 2024, 2},
      {1709251200, 2024, 3},
      {951782400, 2000, 2},  // 2000-02-29
      {253402300799, 9999, 12},
      {253402300800, 10000, 1},
      {UINT64_MAX, 584554051223, 11},
  };
  for (const auto& c : cases) {
    const YearMonth ym = utc_year_month(c.t);
    EXPECT_EQ(ym.year, c.year) << c.t;
    EXPECT_EQ(ym.month, c.month) << c.t;
  }
}

TEST(RuleStyles, OneFileInEachStyle) {
  const std::string desktop = "/home/me/Desktop";
  const FileEntry f{desktop + "/IMG_0001.jpg", 4096, 1689000000};  // 2023-07-10
  const std::vector<const FileEntry*> input{&f};
  // The result order is smart, type, type_year, date. Other tests pick a style by its index, so a
  // new or moved style changes what they check.
  const auto styles = rule_styles(input, {desktop}, {});
  ASSERT_EQ(styles.size(), 4u);
  struct Want {
    const char* id;
    const char* to;
    const char* folder;
  } want[] = {
      {"smart", "/home/me/Desktop/Photos/IMG_0001.jpg", "Photos"},
      {"type", "/home/me/Desktop/Images/IMG_0001.jpg", "Images"},
      {"type_year", "/home/me/Desktop/Images/2023/IMG_0001.jpg", "Images / 2023"},
      {"date", "/home/me/Desktop/2023/07 July/IMG_0001.jpg", "2023 / 07 July"},
  };
  // The same file lands in Photos by the smart style, which looks at its name, and in Images by
  // type. A nested label keeps " / " in the folder name but becomes "/" in the target path.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(styles[i].id, want[i].id);
    const std::vector<PlanMove> plan = style_plan(styles[i]);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(styles[i].moves, 1u);
    EXPECT_EQ(plan[0].from, f.path);
    EXPECT_EQ(plan[0].to, want[i].to);
    EXPECT_EQ(plan[0].folder, want[i].folder);
    EXPECT_FALSE(plan[0].into_existing);
    ASSERT_EQ(styles[i].folders.size(), 1u);
    EXPECT_EQ(styles[i].folders[0].name, want[i].folder);
    EXPECT_EQ(styles[i].folders[0].bytes, 4096u);
  }
  EXPECT_EQ(styles[0].title, "Smart");
  EXPECT_EQ(styles[2].blurb, "Images/2024, Documents/2026 \xE2\x80\x94 easy to find old things.");
}

TEST(RuleStyles, UnknownDateAndEmptyInput) {
  // A modification time of 0 stands for an unknown date here, although the calendar itself reads 0
  // as January 1970.
  const FileEntry f{"/r/pic.png", 1, 0};
  const auto styles = rule_styles({&f}, {"/r"}, {});
  EXPECT_EQ(style_plan(styles[2]).at(0).to, "/r/Images/Unknown date/pic.png");
  EXPECT_EQ(style_plan(styles[3]).at(0).to, "/r/Unknown date/pic.png");

  // With no files all four styles still come back, only empty, so callers can index them without a
  // check.
  const auto empty = rule_styles({}, {"/r"}, {});
  ASSERT_EQ(empty.size(), 4u);
  for (const auto& s : empty) {
    EXPECT_TRUE(style_plan(s).empty());
    EXPECT_TRUE(s.folders.empty());
    EXPECT_EQ(s.moves, 0u);
  }
}

TEST(PlanOrganize, ExistingFolderOfTheSameRootIsUsed) {
  const std::string desktop = "/home/me/Desktop", downloads = "/home/me/Downloads";
  const FileEntry f{desktop + "/IMG_0001.jpg", 10, 1689000000};
  // The Downloads folder comes first and matches the label's case exactly, yet it must not be
  // chosen, because the file lies under Desktop.
  const std::vector<ExistingFolder> existing{existing_folder(downloads, "Images"), existing_folder(desktop, "images")};
  const auto styles = rule_styles({&f}, {desktop, downloads}, existing);
  const Style& ty = styles[2];
  const std::vector<PlanMove> moves = style_plan(ty);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].to, "/home/me/Desktop/images/2023/IMG_0001.jpg");
  // The existing folder's own spelling replaces that of the label, in the path and in the shown
  // name. Matching the first piece is enough: the year goes beneath it and the move still counts
  // as into an existing folder.
  EXPECT_EQ(moves[0].folder, "images / 2023");
  EXPECT_TRUE(moves[0].into_existing);
  ASSERT_EQ(ty.folders.size(), 1u);
  EXPECT_EQ(ty.folders[0].name, "images / 2023");
  EXPECT_TRUE(ty.folders[0].existing);

  // The name must match in byte length, ignoring ASCII case only.
  const auto plan = plan_all({f}, "IMAGES2", {desktop}, existing);
  EXPECT_FALSE(plan.at(0).into_existing);
}

TEST(PlanOrganize, DeepestRootHoldsTheFile) {
  const std::vector<FileEntry> files{{"/home/Documents/a.txt", 1, 1}, {"/home/b.txt", 1, 1}};
  // The first file lies under both roots. The deeper one wins although it is listed second, and
  // its trailing slash does not show up doubled in the target.
  const auto plan = plan_all(files, "Docs", {"/home", "/home/Documents/"});
  EXPECT_EQ(targets(plan), (std::vector<std::string>{"/home/Documents/Docs/a.txt", "/home/Docs/b.txt"}));
}

TEST(PlanOrganize, ClashingTargetsAreNumbered) {
  const std::vector<FileEntry> files{
      {"/r/untitled folder/a.txt", 1, 1}, {"/r/new folder/a (2).txt", 1, 1},   {"/r/new folder 2/a.txt", 1, 1},
      {"/r/new folder 3/a.txt", 1, 1},    {"/r/new folder 4/a (2).txt", 1, 1},
  };
  // Targets are reserved in input order. The first two files keep their names; the third finds
  // `a.txt` and `a (2).txt` taken and gets (3), the fourth gets (4). The last one clashes as `a
  // (2).txt`, so its whole stem is numbered again.
  const auto plan = plan_all(files, "Documents", {"/r"});
  EXPECT_EQ(targets(plan),
            (std::vector<std::string>{"/r/Documents/a.txt", "/r/Documents/a (2).txt", "/r/Documents/a (3).txt",
                                      "/r/Documents/a (4).txt", "/r/Documents/a (2) (2).txt"}));
}

// Targets under a root written with a doubled "/" are told apart by their
// normal form, as any other.
TEST(PlanOrganize, ClashesUnderARootWrittenOddlyAreNumberedToo) {
  const std::vector<FileEntry> files{{"/r//x/p/a.txt", 1, 1}, {"/r//x/q/a.txt", 1, 1}, {"/r//x/s/a (2).txt", 1, 1}};
  // The doubled slash stays in the targets as the root was written; only the comparison for
  // clashes uses the normal form.
  const auto plan = plan_all(files, "Docs", {"/r//x"});
  EXPECT_EQ(targets(plan),
            (std::vector<std::string>{"/r//x/Docs/a.txt", "/r//x/Docs/a (2).txt", "/r//x/Docs/a (2) (2).txt"}));
}

TEST(PlanOrganize, PairsThatYieldNoMove) {
  const std::vector<FileEntry> files{
      {"/r/Documents/a.txt", 1, 1},  // already in place: not reserved either
      {"/elsewhere/b.txt", 1, 1},    // under no root
      {"/r/x/a.txt", 1, 1},          // takes the unreserved target
      {"/r/bad\xFF.txt", 1, 1},      // cannot travel as text
  };
  const auto plan = plan_all(files, "Documents", {"/r"});
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].from, "/r/x/a.txt");
  EXPECT_EQ(plan[0].to, "/r/Documents/a.txt");

  // A label without a usable piece yields no move, rather than one into the root itself. Without
  // roots there is no place to move to either.
  EXPECT_TRUE(plan_all({files[2]}, " / ", {"/r"}).empty());
  EXPECT_TRUE(plan_all({files[2]}, ".. / .", {"/r"}).empty());
  EXPECT_TRUE(plan_all({files[2]}, "Docs", {}).empty());
}

TEST(PlanOrganize, ARootNamedLikeTheLabelIsItsFolder) {
  const std::string docs = "/home/me/Documents", desk = "/home/me/Desktop";
  // This folder is /home/me/Documents/Documents, inside the root of the same name. It is there to
  // tempt the planner: a file labelled Documents must stay in the root and not go one level
  // deeper.
  const std::vector<ExistingFolder> existing{existing_folder(docs, "Documents")};
  // When the first piece of the label equals the name of the file's own root, ignoring case, that
  // piece falls away: `Documents / 2024` becomes just 2024 below the root. A file deeper down
  // moves up into the root. Under Desktop the rule does not apply, so that report goes to
  // Desktop/Documents and not over to the other root.
  const struct {
    const char* from;
    const char* label;
    const char* to;  // empty: no move
  } cases[] = {
      {"/home/me/Documents/report.pdf", "Documents", ""},
      {"/home/me/Documents/report.pdf", "documents", ""},
      {"/home/me/Documents/report.pdf", "Documents / 2024", "/home/me/Documents/2024/report.pdf"},
      {"/home/me/Documents/untitled folder/notes.txt", "Documents", "/home/me/Documents/notes.txt"},
      {"/home/me/Documents/photo.jpg", "Images", "/home/me/Documents/Images/photo.jpg"},
      {"/home/me/Desktop/report.pdf", "Documents", "/home/me/Desktop/Documents/report.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " as " + c.label);
    const FileEntry f{c.from, 1, 1};
    const auto plan = plan_all({f}, c.label, {desk, docs}, existing);
    if (*c.to == '\0') {
      EXPECT_TRUE(plan.empty());
      continue;
    }
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].to, c.to);
    // Neither the root itself nor a new folder below it counts as an existing folder.
    EXPECT_FALSE(plan[0].into_existing);
  }
}

TEST(PlanOrganize, NoPlannedNameExceeds255Bytes) {
  const std::string long_name = std::string(250, 'n') + ".txt";  // 254 bytes
  const std::vector<FileEntry> files{{"/r/a/" + long_name, 1, 1}, {"/r/b/" + long_name, 1, 1}};
  // The first piece is cut from 400 to 255 bytes. The control byte is not blank space, so the
  // second piece is not trimmed away but becomes "-".
  const auto plan = plan_all(files, std::string(400, 'L') + " / \x01", {"/r"});
  ASSERT_EQ(plan.size(), 2u);
  for (const auto& m : plan) {
    for (const auto& piece : folder_segments(m.folder)) EXPECT_LE(piece.size(), 255u);
    const std::string name = m.to.substr(m.to.rfind('/') + 1);
    EXPECT_LE(name.size(), 255u);
  }
  // Adding " (2)" to the 254 bytes would give 258, so the stem shrinks from 250 to 247 bytes and
  // the extension stays.
  EXPECT_TRUE(plan[1].to.ends_with(" (2).txt"));
  EXPECT_EQ(plan[0].folder, std::string(255, 'L') + " / -");
}

// A name longer than a folder may hold (a Mac's names run to 255 UTF-16 units)
// is cut to fit; names that are the same once cut clash like any others.
TEST(PlanOrganize, NamesTooLongAreCutAndStillNumberedApart) {
  const std::string head(296, 'n');
  const std::vector<FileEntry> files{
      {"/r/a/" + head + ".txt", 1, 1}, {"/r/b/" + head + ".txt", 1, 1}, {"/r/c/" + head + "x.txt", 1, 1}};
  // Each name has at least 300 bytes. The first is simply cut at its end to 255 and loses its
  // extension. The second is numbered from its full name, so 247 stem bytes, " (2)" and ".txt"
  // make 255. The third differs only in an x that is cut off, so it clashes as well and gets (3).
  const auto plan = plan_all(files, "Docs", {"/r"});
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0].to, "/r/Docs/" + head.substr(0, 255));
  EXPECT_EQ(plan[1].to, "/r/Docs/" + head.substr(0, 247) + " (2).txt");
  EXPECT_EQ(plan[2].to, "/r/Docs/" + head.substr(0, 247) + " (3).txt");
}

TEST(PlanPreviews, OrderedByCountThenName) {
  const std::vector<FileEntry> files{
      {"/r/1.png", 10, 1}, {"/r/2.zip", 20, 1}, {"/r/3.png", 30, 1}, {"/r/4.zip", 40, 1},
      {"/r/5.mp4", 50, 1}, {"/r/6.zip", 60, 1}, {"/r/7.zip", 70, 1}, {"/r/8.zip", 80, 1},
  };
  std::vector<const FileEntry*> input;
  for (const auto& f : files) input.push_back(&f);
  const auto styles = rule_styles(input, {"/r"}, {});
  // Index 1 is the style by type, which puts these files into three kinds.
  const auto& folders = styles[1].folders;
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0].name, "Archives");
  EXPECT_EQ(folders[0].count, 5u);
  EXPECT_EQ(folders[0].bytes, 270u);
  // Samples stop at four names, in input order, while the count and the bytes cover all five: 20 +
  // 40 + 60 + 70 + 80 = 270, with `8.zip` included.
  EXPECT_EQ(folders[0].samples, (std::vector<std::string>{"2.zip", "4.zip", "6.zip", "7.zip"}));
  EXPECT_EQ(folders[1].name, "Images");
  EXPECT_EQ(folders[1].count, 2u);
  EXPECT_EQ(folders[2].name, "Videos");

  // Equal counts stay in byte order of their names.
  const auto tied = plan_previews({{"/r/a", "/r/I/a", "Images", false}, {"/r/b", "/r/A/b", "Archives", false}}, {1, 2});
  // Images was given first, so keeping the input order would fail here.
  ASSERT_EQ(tied.size(), 2u);
  EXPECT_EQ(tied[0].name, "Archives");
  EXPECT_EQ(tied[1].name, "Images");
}

TEST(StyleJson, ExactFormAndOptionalTexts) {
  Style s;
  s.id = "ai";
  s.title = "T\"";
  s.blurb = "b";
  // The three texts after the samples are optional, and an empty one leaves its key out of the
  // JSON. This folder has none of them; the next has the first and the third.
  StyleFolder rule{"Images", 1, 10, {"a.png"}, "", "", "", false};
  StyleFolder ai{"Trips", 2, 20, {}, "why\n", "", "gone", true};
  s.folders = {rule, ai};
  s.plan = {{"/r/a.png", "/r/Images/a.png", "Images", false}};
  s.moves = 1;
  EXPECT_EQ(
      style_json(s),
      R"({"id":"ai","title":"T\"","blurb":"b","folders":[)"
      R"({"name":"Images","count":1,"bytes":10,"samples":["a.png"],"existing":false},)"
      R"({"name":"Trips","count":2,"bytes":20,"samples":[],"why":"why\n","if_deleted":"gone","existing":true}],)"
      R"("moves":1,"plan":[{"from":"/r/a.png","to":"/r/Images/a.png","folder":"Images","into_existing":false}]})");

  // A path that is not UTF-8 makes the whole style fail, since a replaced character would name a
  // different file.
  s.plan[0].from = "/r/\xFF";
  try {
    style_json(s);
    FAIL() << "an invalid path was written";
  } catch (const Failure& e) {
    EXPECT_STREQ(e.what(), "path contains invalid UTF-8 characters");
  }
}

// The analysis labels the files before it knows which are copies, and leaves
// the copies out afterwards: the styles, their clash numbers, previews and
// reply are those of the files without them.
TEST(RuleStyles, FilesLeftOutAfterLabellingAreAsIfNeverGiven) {
  const std::vector<FileEntry> files{
      {"/r/a/IMG_1.jpg", 100, 1689000000}, {"/r/b/IMG_1.jpg", 200, 1689000000}, {"/r/c/IMG_1.jpg", 300, 1600000000},
      {"/r/d/notes.txt", 10, 0},           {"/r/Images/x.png", 5, 1689000000},  {"/r/e/only.mov", 7, 1689000000},
  };
  // Left out: the first of the clashing names, the only file of its kind, and
  // one already in place.
  for (const std::vector<size_t>& out : std::vector<std::vector<size_t>>{{0}, {5}, {0, 4}, {}, {0, 1, 2, 3, 4, 5}}) {
    // Three views of the same files: all of them for labelling, only the kept ones for the
    // expected result, and a list as long as the first with null where a file is left out. The
    // equal length matters, because labels are matched to files by position.
    std::vector<const FileEntry*> all, kept, holes;
    for (size_t i = 0; i < files.size(); ++i) {
      const bool left = std::find(out.begin(), out.end(), i) != out.end();
      all.push_back(&files[i]);
      if (!left) kept.push_back(&files[i]);
      holes.push_back(left ? nullptr : &files[i]);
    }
    const std::vector<Style> want = rule_styles(kept, {"/r"}, kNoExisting);
    // With file 0 left out, `/r/b/IMG_1.jpg` must take the plain name and not the number it would
    // get behind the first. Numbers may therefore be given only after the holes are known, not
    // while labelling.
    const std::vector<Style> got = rule_styles(RuleLabels(all, {"/r"}), holes, {"/r"}, kNoExisting);
    ASSERT_EQ(got.size(), 4u);
    for (size_t s = 0; s < 4; ++s) {
      EXPECT_EQ(targets(style_plan(got[s])), targets(style_plan(want[s]))) << s << " without " << out.size();
      EXPECT_EQ(got[s].moves, want[s].moves);
      EXPECT_EQ(style_json(got[s]), style_json(want[s]));
    }
    // The packed form is written as members, so each writer needs an open object around the call.
    // It is compared as well because it is a separate way of writing the same styles.
    JsonWriter a, b;
    a.begin_object();
    write_packed_styles(a, got);
    a.end_object();
    b.begin_object();
    write_packed_styles(b, want);
    b.end_object();
    EXPECT_EQ(a.str(), b.str()) << "without " << out.size();
  }
}
