#pragma once
// The scan walk: one root into a `Scan` (files outside special folders, special
// folders with their sizes, the sizes of the folders one and two levels down),
// with live progress.
#include <string>
#include <vector>

#include "core/records.hpp"

namespace sk {

struct ScanOptions {
  // Further folders no walk enters (absolute paths, compared component by
  // component), besides the fixed skip rules; the root itself is always walked.
  std::vector<std::string> never_walked;
  // Read-ahead of the walker, in entries.
  size_t read_ahead = size_t{1} << 16;
};

// Walks one root into a `Scan`, counting into `progress` as it goes and stopping
// early when its `cancel` flag is set. Never fails: what cannot be read is left
// out. A path that is not valid UTF-8 is counted in sizes and totals but gets no
// record of its own in `files`, `dirs`, `tops` or `found`.
Scan scan_folder(const std::string& root, ScanProgress& progress, const ScanOptions& options = {});

// Accounts one special folder the walk has left.
void close_dir(ScanProgress& progress, const DirEntry& dir);

// Stable sort, largest size first.
void by_size_desc(std::vector<DirEntry>& list);
void by_size_desc(std::vector<FolderSize>& list);

// A folder one or two levels below the root, with its row once it holds a file.
struct TopSlot {
  std::string path;
  bool valid = false;
  uint8_t depth = 1;
  long row = -1;
};

}  // namespace sk
