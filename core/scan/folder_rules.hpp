#pragma once
// Folder rules: what kind of special folder a folder is, and which folders no
// walk enters. Pure decisions on a path (plus a few looks inside or beside the
// folder for the kind); they report no errors and may run on any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"

namespace sk {

// The kind from the folder's name and extension alone (plus the one look beside
// a folder named "target" for a regular file "Cargo.toml"). A ".gradle" folder
// directly in the home folder is none; its "caches" and "wrapper/dists" are
// build outputs.
std::optional<DirKind> dir_kind_by_name(std::string_view path);

// `dir_kind_by_name`, then the code-project tests that look inside the folder
// (marker names, then a child whose extension is "sln" or "xcodeproj").
std::optional<DirKind> dir_kind(std::string_view path);

// True when no walk may enter or list the folder.
bool is_skipped(std::string_view path);

// The skip rules as a walk from `root` applies them, with further folders that
// are never walked (absolute; at or below them). A rule that already covers the
// root does not apply inside the walk: a folder picked under "/Volumes" is
// walked, while a ".Trash" or ".ssh" below it is still passed over.
class SkipRules {
 public:
  SkipRules(std::string_view root, const std::vector<std::string>& never_walked);
  bool skips(std::string_view path) const;

 private:
  uint32_t ignored_prefixes_ = 0;
  std::vector<std::string> extra_;
};

// Whether a listed name makes its folder a code project: a marker such as
// ".git" or "package.json" (the caller checks that a link leads somewhere) ...
bool is_project_marker(std::string_view name);
// ... or an extension such as "sln" or "xcodeproj", in any case.
bool has_project_extension(std::string_view name);

}  // namespace sk
