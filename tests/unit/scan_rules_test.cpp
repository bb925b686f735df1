// The folder rules: kinds by name and by content, and the folders no walk enters.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/scan/folder_rules.hpp"
#include "tests/support/temp_dir.hpp"

using namespace sk;
using sk::testing::TempDir;

namespace {
// Gives "none" for an absent kind, so the tables can hold plain text and a mismatch prints
// readably.
std::string kind_text(std::optional<DirKind> k) { return k ? dir_kind_id(*k) : "none"; }
}  // namespace

// Bundle suffixes ignore letter case and need a name before the dot, so Foo.APP is a bundle and
// .app is not. Whole names such as Caches or node_modules match exactly, so CACHES has no kind.
// The suffix decides for a name that carries both: node_modules.app is a bundle.
TEST(FolderRules, KindByName) {
  const struct {
    const char* path;
    const char* kind;
  } cases[] = {
      {"/u/Foo.APP", "bundle"},
      {"/u/Photos Library.photoslibrary", "bundle"},
      {"/u/a.b.app", "bundle"},
      {"/u/X.Framewor\xE2\x84\xAA", "bundle"},  // KELVIN SIGN lower-cases to "k"
      {"/u/node_modules.app", "bundle"},
      {"/u/Caches.bundle", "bundle"},
      {"/u/CACHES", "none"},
      {"/u/Node_Modules", "none"},
      {"/u/.app", "none"},
      {"/u/.cache", "cache"},
      {"/u/.cache/", "cache"},
      {"/u/.cache/.", "cache"},
      {"/u/Caches", "cache"},
      {"/u/DerivedData", "cache"},
      {"/u/node_modules", "build_output"},
      {"/u/.svelte-kit", "build_output"},
      {"/u/Pods", "build_output"},
      {"/", "none"},
      {".", "none"},
      {"/u/..", "none"},
      {"", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_text(dir_kind_by_name(c.path)), c.kind) << c.path;
}

TEST(FolderRules, TargetNeedsARegularCargoTomlBeside) {
  TempDir t;
  t.file("rust/Cargo.toml");
  t.dir("rust/target");
  t.dir("dirtoml/Cargo.toml");
  t.dir("dirtoml/target");
  t.dir("nothing/target");
  t.file("real.toml");
  t.link(t / "real.toml", "linked/Cargo.toml");
  t.dir("linked/target");
  t.link(t / "missing", "broken/Cargo.toml");
  t.dir("broken/target");
  EXPECT_EQ(kind_text(dir_kind_by_name(t / "rust/target")), "build_output");
  EXPECT_EQ(kind_text(dir_kind_by_name(t / "dirtoml/target")), "none");
  EXPECT_EQ(kind_text(dir_kind_by_name(t / "nothing/target")), "none");
  EXPECT_EQ(kind_text(dir_kind_by_name(t / "linked/target")), "build_output");
  EXPECT_EQ(kind_text(dir_kind_by_name(t / "broken/target")), "none");
}

// A folder without a telling name gets its kind from the entries in it: a fixed marker name such
// as .git or package.json, or a suffix such as .sln, matched without regard to case.
TEST(FolderRules, KindByContent) {
  TempDir t;
  t.dir("xc/MyApp.xcodeproj");
  t.file("sln/Project.SLN");
  t.file("gitfile/.git");
  t.dir("gitdir/.git");
  // A link counts as a marker through its target, so this dangling one must not make a project.
  t.link(t / "nowhere", "broken/package.json");
  t.file("linked-target.json");
  t.link(t / "linked-target.json", "linked/package.json");
  t.file("plain/readme.txt");
  t.file("marker-last/ProjectSettings");
  t.dir("empty");
  EXPECT_EQ(kind_text(dir_kind(t / "xc")), "code_project");
  // The same .xcodeproj marks its parent as a project and is itself a bundle by name.
  EXPECT_EQ(kind_text(dir_kind(t / "xc/MyApp.xcodeproj")), "bundle");
  EXPECT_EQ(kind_text(dir_kind(t / "sln")), "code_project");
  EXPECT_EQ(kind_text(dir_kind(t / "gitfile")), "code_project");
  EXPECT_EQ(kind_text(dir_kind(t / "gitdir")), "code_project");
  EXPECT_EQ(kind_text(dir_kind(t / "broken")), "none");
  EXPECT_EQ(kind_text(dir_kind(t / "linked")), "code_project");
  EXPECT_EQ(kind_text(dir_kind(t / "plain")), "none");
  EXPECT_EQ(kind_text(dir_kind(t / "marker-last")), "code_project");
  EXPECT_EQ(kind_text(dir_kind(t / "empty")), "none");
  EXPECT_EQ(kind_text(dir_kind(t / "does-not-exist")), "none");
}

// A suffix such as .sln can be found by listing alone, while a fixed name such as go.mod can be
// looked up directly. With mode 0111 that lookup still works, so the folder is a project although
// it cannot be listed.
TEST(FolderRules, UnlistableFolderIsNoneUnlessAMarkerIsReachable) {
  TempDir t;
  t.file("locked/App.sln");
  t.file("locked-marker/go.mod");
  ::chmod((t / "locked").c_str(), 0);
  ::chmod((t / "locked-marker").c_str(), 0111);  // no listing, but names can be reached
  // As root every folder is readable; the unprivileged case runs in the walk tests.
  if (::geteuid() != 0) {
    EXPECT_EQ(kind_text(dir_kind(t / "locked")), "none");
  }
  EXPECT_EQ(kind_text(dir_kind(t / "locked-marker")), "code_project");
}

// System places match from the filesystem root, ignoring case and covering what lies below:
// /SYSTEM/Library is skipped, /Users/me/dev is not. The Library rules keep case. Mobile Documents
// is skipped while the path of its child x is not; a walk from above does not get to x, having
// stopped at the parent.
TEST(FolderRules, Skipped) {
  const struct {
    const char* path;
    bool skipped;
  } cases[] = {
      {"/Volumes/Disk/x", true},
      {"/volumes", true},
      {"/SYSTEM/Library", true},
      {"/private/var/vm", true},
      {"/dev", true},
      {"/proc/1", true},
      {"/sys", true},
      {"/cores", true},
      {"/privatex", false},
      {"/private/var", false},
      {"/Users/me/dev", false},
      {"/Users/me/Volumes", false},
      {"Volumes/x", false},
      {"/Users/me/Library/Mobile Documents/", true},
      {"/Users/me/Library/Mobile Documents/x", false},
      {"/Users/me/Library/Mail", true},
      {"/Users/me/Library/mail", false},
      {"/Users/me/Library/Application Support/Google/Chrome", true},
      {"/Users/me/Library/Developer/CoreDevice", true},
      {"/Users/me/old/.Trash", true},
      {"/Users/me/.Trash", true},
      {"/Users/me/work/.claude/projects", true},
      {"/Users/me/.claude", false},
      {"/Users/me/.ssh", true},
      {"/Users/me//.gnupg/", true},
      {".ssh", true},
      {"/Users/me/x.ssh", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_skipped(c.path), c.skipped) << c.path;
}

TEST(FolderRules, RulesCoveringTheRootDoNotApplyInsideItsWalk) {
  const struct {
    const char* root;
    const char* path;
    bool skipped;
  } cases[] = {
      {"/Volumes/Disk", "/Volumes/Disk/Photos", false},
      {"/volumes/Disk", "/Volumes/Disk/Photos/x", false},
      {"/Volumes/Disk", "/Volumes/Disk/.Trash", true},
      {"/Users/me", "/Volumes/Disk", true},
      {"/Users/me", "/Users/me/.ssh", true},
      {"/Users/me/.ssh", "/Users/me/.ssh/keys", false},
      {"/Users/me/.ssh", "/Users/me/.ssh/.ssh", true},
      {"/home/me", "/home/me/.local/share/Trash", true},
      {"/home/me", "/home/me/.local/share/Trash/files", true},
      {"/home/me/.local/share/Trash", "/home/me/.local/share/Trash/files", false},
      {"/home/me", "/home/me/.local/share/Trashcan", false},
  };
  // The extra folders cover what lies beneath them by whole components, so Trash/files is skipped
  // and Trashcan is not.
  const std::vector<std::string> trash{"/home/me/.local/share/Trash"};
  for (const auto& c : cases) EXPECT_EQ(SkipRules(c.root, trash).skips(c.path), c.skipped) << c.root << " " << c.path;
}
