/*
 * Sorts folders into kinds and decides which ones a walk passes over, by matching names and path
 * components against fixed tables. dir_kind asks the name rules first and looks inside the folder
 * when they give no answer, so a bundle or cache is not reported as a code project. Skip checks
 * compare a path's components with rows split on first use: prefix rows from the front, suffix
 * rows from the end. SkipRules records at construction which prefix rows cover its root and masks
 * them out of later queries.
 */
#include "core/scan/folder_rules.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/base/fileio.hpp"
#include "core/base/paths.hpp"
#include "core/base/system.hpp"
#include "core/base/text.hpp"

namespace sk {

namespace {

constexpr std::string_view kBundleExtensions[] = {"app",          "logicx",       "bundle",    "fcpbundle",
                                                  "xcodeproj",    "framework",    "lrlibrary", "xcworkspace",
                                                  "musiclibrary", "photoslibrary"};
constexpr std::string_view kCacheNames[] = {
    ".npm",        ".yarn",       ".turbo",      "Caches",      ".cache",      ".pytest_cache", ".parcel-cache",
    ".pnpm-store", "__pycache__", ".mypy_cache", ".ruff_cache", ".sass-cache", "DerivedData"};
constexpr std::string_view kBuildOutputNames[] = {"Pods",  "node_modules", ".next",      ".nuxt",
                                                  ".expo", ".gradle",      ".svelte-kit"};
constexpr std::string_view kProjectMarkers[] = {
    ".git",          "package.json", "Cargo.toml",   "go.mod",  "pyproject.toml", "requirements.txt",
    "composer.json", "pubspec.yaml", "build.gradle", "Gemfile", "wp-config.php",  "ProjectSettings"};
constexpr std::string_view kProjectFileExtensions[] = {"sln", "xcodeproj"};
// A row's index becomes its bit in a 32-bit mask, so the table can hold at most 32 rows.
constexpr std::string_view kSkipPrefixes[] = {"/System", "/private/var/vm", "/Volumes", "/dev", "/proc",
                                              "/sys",    "/cores"};
constexpr std::string_view kSkipSuffixes[] = {"Library/Developer/CoreDevice",
                                              "Library/Mobile Documents",
                                              "Library/CloudStorage",
                                              "Library/Mail",
                                              "Library/Messages",
                                              "Library/Keychains",
                                              "Library/Application Support/Google/Chrome",
                                              ".Trash",
                                              ".claude/projects",
                                              ".ssh",
                                              ".gnupg"};

template <size_t N>
bool in_table(const std::string_view (&table)[N], std::string_view s) {
  return std::find(std::begin(table), std::end(table), s) != std::end(table);
}

// The text after the name's last dot, unless that dot is the first character.
std::optional<std::string_view> extension_of(std::string_view name) {
  // Without this test ".." would count as a name with an empty extension, since its last dot is at
  // index 1. ".git" has none, "a.tar.gz" gives "gz", and "a." gives an empty one.
  if (name == "..") return std::nullopt;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Full Unicode lower-casing, with a quick path for plain ASCII.
std::string lower_extension(std::string_view ext) {
  for (const char c : ext)
    if (static_cast<unsigned char>(c) >= 0x80) return unicode_lower(ext);
  return ascii_lower(ext);
}

std::vector<std::string_view> split_plain(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  for (;;) {
    const size_t j = s.find('/', i);
    parts.push_back(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return parts;
}

// The views point into the constant tables above, so they stay valid for the whole run.
struct SkipTables {
  std::vector<std::vector<std::string_view>> prefixes, suffixes;
  SkipTables() {
    for (std::string_view p : kSkipPrefixes) prefixes.push_back(path_components(p));
    for (std::string_view s : kSkipSuffixes) suffixes.push_back(split_plain(s));
  }
};

const SkipTables& skip_tables() {
  // Built on the first call; the language makes that initialization safe when several threads
  // arrive together.
  static const SkipTables tables;
  return tables;
}

}  // namespace

bool has_project_extension(std::string_view name) {
  const auto ext = extension_of(name);
  // A cheap length test before lower-casing: "sln" has 3 bytes, and 9 characters, as in
  // "xcodeproj", take at most 36 bytes in UTF-8.
  if (!ext || ext->size() < 3 || ext->size() > 9 * 4) return false;
  return in_table(kProjectFileExtensions, lower_extension(*ext));
}

bool is_project_marker(std::string_view name) { return in_table(kProjectMarkers, name); }

namespace {

// A ".gradle" folder directly in the home folder is the build tool's settings
// home, not a build output: it holds its settings (often signing passwords)
// and init scripts beside its caches.
bool is_gradle_home(std::string_view folder) {
  if (path_file_name(folder) != ".gradle") return false;
  const std::string home = home_dir();
  // With no known home folder nothing counts as the settings home, and ".gradle" falls back to the
  // ordinary build output rule.
  return !home.empty() && path_equal(path_parent(folder), home);
}

}  // namespace

std::optional<DirKind> dir_kind_by_name(std::string_view path) {
  const std::string_view name = path_file_name(path);
  if (name.empty()) return std::nullopt;
  // Tested first, so a folder "Demo.XCODEPROJ" is a bundle here and does not reach the project
  // tests in dir_kind.
  if (const auto ext = extension_of(name); ext && in_table(kBundleExtensions, lower_extension(*ext)))
    return DirKind::bundle;
  // In the settings home only what the tool downloads again can go.
  if (name == ".gradle" && is_gradle_home(path)) return std::nullopt;
  // Lower-case "caches" is not in kCacheNames, whose match is exact, so elsewhere the name alone
  // means nothing.
  if (name == "caches" && is_gradle_home(path_parent(path))) return DirKind::build_output;
  if (name == "dists") {
    const std::string wrapper = path_parent(path);
    if (path_file_name(wrapper) == "wrapper" && is_gradle_home(path_parent(wrapper))) return DirKind::build_output;
  }
  if (in_table(kCacheNames, name)) return DirKind::cache;
  if (name != "target" && in_table(kBuildOutputNames, name)) return DirKind::build_output;
  // The name is too common to trust alone: it counts just when a regular file "Cargo.toml" lies in
  // the same parent.
  if (name == "target") {
    struct stat st;
    if (stat_path(path_join(path_parent(path), "Cargo.toml"), st, true) && S_ISREG(st.st_mode))
      return DirKind::build_output;
  }
  return std::nullopt;
}

std::optional<DirKind> dir_kind(std::string_view path) {
  if (const auto kind = dir_kind_by_name(path)) return kind;
  struct stat st;
  // Any file type will do, as ".git" may be a folder or a file. These lookups come before the
  // listing, which may have to read every entry.
  for (std::string_view marker : kProjectMarkers)
    if (stat_path(path_join(path, marker), st, true)) return DirKind::code_project;
  const std::string folder(path);
  // c_str() would end at an embedded NUL, and opendir would then open a different, shorter path.
  if (has_nul(folder)) return std::nullopt;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  // A flag instead of a return inside the loop, so that closedir runs on every way out.
  bool found = false;
  while (const dirent* d = ::readdir(dir)) {
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    if (has_project_extension(name)) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  if (found) return DirKind::code_project;
  return std::nullopt;
}

namespace {

// Bit i set: the path lies at or below prefix row i.
uint32_t matching_prefixes(const std::vector<std::string_view>& c) {
  uint32_t bits = 0;
  const SkipTables& t = skip_tables();
  for (size_t r = 0; r < t.prefixes.size(); ++r) {
    const auto& q = t.prefixes[r];
    if (c.size() < q.size()) continue;
    bool all = true;
    // Whole components are compared, ignoring ASCII case: "/volumes/Disk" matches row 2 and sets
    // bit value 4, while "/Systemic" does not match "/System".
    for (size_t i = 0; i < q.size() && all; ++i) all = ascii_iequal(c[i], q[i]);
    if (all) bits |= 1u << r;
  }
  return bits;
}

bool is_skipped_except(std::string_view path, uint32_t ignored_prefixes) {
  const auto c = path_components(path);
  const SkipTables& t = skip_tables();
  // For a root under "/Volumes" the mask is 4, so a path below it with bits 4 leaves 0 and goes on
  // to the suffix rows, which no mask can switch off.
  if ((matching_prefixes(c) & ~ignored_prefixes) != 0) return true;
  for (const auto& s : t.suffixes) {
    // Keeps the iterator below from moving ahead of the first component. The suffix comparison is
    // case-sensitive and matches the named folder itself, not paths beneath it.
    if (c.size() < s.size()) continue;
    if (std::equal(s.begin(), s.end(), c.end() - static_cast<std::ptrdiff_t>(s.size()))) return true;
  }
  return false;
}

}  // namespace

bool is_skipped(std::string_view path) { return is_skipped_except(path, 0); }

SkipRules::SkipRules(std::string_view root, const std::vector<std::string>& never_walked)
    : ignored_prefixes_(matching_prefixes(path_components(root))) {
  // A folder at or above the root is left out, or the whole walk would be skipped: for root
  // "/a/b", "/a" is dropped and "/a/b/c" is kept.
  for (const std::string& p : never_walked)
    if (!path_starts_with(root, p)) extra_.push_back(p);
}

bool SkipRules::skips(std::string_view path) const {
  if (is_skipped_except(path, ignored_prefixes_)) return true;
  for (const std::string& p : extra_)
    if (path_starts_with(path, p)) return true;
  return false;
}

}  // namespace sk
