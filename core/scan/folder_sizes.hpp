#pragma once
// The drill-down walk: the sizes of one folder's children.
#include <cstddef>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "core/scan/scan_walk.hpp"

namespace sk {

// At most this many rows from `folder_sizes`.
constexpr size_t kFolderRowsMax = 40;

// The sizes of a folder's children, largest first, at most 40 rows of depth 1:
// one per child folder holding counted files and one per file lying directly in
// the folder. Walks on the process-wide pool, which gets one second to start;
// never fails.
std::vector<FolderSize> folder_sizes(const std::string& folder, const ScanOptions& options = {});

}  // namespace sk
