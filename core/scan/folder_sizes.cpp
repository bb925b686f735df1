/*
 * Adds up file sizes and counts beneath each direct child of a folder, then orders the rows and
 * keeps at most kFolderRowsMax. During the walk the directory callback drops skipped folders, and
 * the visitor credits each counted file to the child held in one shared slot. This needs a walk
 * that reports a child before its contents and finishes it before the next.
 */
#include "core/scan/folder_sizes.hpp"

#include <sys/stat.h>

#include <chrono>

#include "core/base/fileio.hpp"
#include "core/base/paths.hpp"
#include "core/base/system.hpp"
#include "core/base/text.hpp"
#include "core/scan/folder_rules.hpp"
#include "core/scan/walker.hpp"

namespace sk {

std::vector<FolderSize> folder_sizes(const std::string& folder, const ScanOptions& options) {
  struct stat st;
  const uint64_t dev = stat_path(folder, st, true) ? static_cast<uint64_t>(st.st_dev) : 0;
  // Rows are named from the folder's components, so a doubled or trailing
  // separator in the request does not reach them.
  std::string base;
  for (std::string_view c : path_components(folder)) base = base.empty() ? std::string(c) : path_join(base, c);
  const bool base_valid = is_valid_utf8(base);

  WalkOptions walk;
  walk.own_pool = false;
  walk.start_wait = std::chrono::seconds(1);
  walk.read_ahead = options.read_ahead;
  const SkipRules skip(folder, options.never_walked);
  walk.callback = [&skip](int, const std::string& path, DirRead& dir, std::span<WalkEntry> entries) {
    size_t n = 0;
    for (WalkEntry& e : entries) {
      // Checks for a halt once every 256 entries, so a huge folder can be abandoned midway.
      if ((++n & 255) == 0 && dir.halted()) return;
      if (e.type == EntryType::folder && skip.skips(path_join(path, e.name))) e.dropped = true;
    }
  };

  std::vector<FolderSize> rows;
  TopSlot child;
  bool child_is_folder = false;
  LinkSet links;
  walk_tree(folder, walk, [&](const WalkItem& item) {
    if (item.depth == 0) return true;
    const WalkEntry& e = item.entry;
    if (item.depth == 1) {
      child = TopSlot{path_join(base, e.name), base_valid && is_valid_utf8(e.name), 1, -1};
      child_is_folder = e.type == EntryType::folder;
    }
    if (e.type != EntryType::file || !e.has_facts || e.dev != dev) return true;
    // The link is recorded before the validity test, so a file first met under an invalid name is
    // not counted later under another.
    if (!links.first_sighting(e) || !child.valid) return true;
    // Rows appear with the first counted file, so a child without one gets no row.
    if (child.row < 0) {
      child.row = static_cast<long>(rows.size());
      rows.push_back(FolderSize{child.path, 1, 0, 0, child_is_folder});
    }
    rows[static_cast<size_t>(child.row)].size += e.size;
    rows[static_cast<size_t>(child.row)].files += 1;
    return true;
  });
  by_size_desc(rows);
  if (rows.size() > kFolderRowsMax) rows.resize(kFolderRowsMax);
  return rows;
}

}  // namespace sk
