#pragma once
// The duplicate finder: candidates by real length, then digests of their
// content on the process-wide pool, then the copy that stays.
#include <sys/types.h>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/fileio.hpp"
#include "core/records.hpp"

namespace sk {

inline constexpr uint64_t kSmallestCandidate = 65536;
inline constexpr uint64_t kHeadBytes = 65536;
inline constexpr uint64_t kWholeContentLimit = 64ull << 20;
inline constexpr uint64_t kSampleWindow = 1ull << 20;

using Digest = std::array<uint8_t, 32>;

// A digest and the stamp of the file it was taken from.
struct FileDigest {
  Digest digest{};
  FileStamp identity;
};

// Whether a file may be compared at all: at least 64 KiB on disk, no junk name,
// and no component below the scan root or below the home folder is hidden or
// exactly "Library" or "AppData". Reads nothing.
bool is_duplicate_candidate(const FileEntry& f, std::string_view root, std::string_view home);

// The identity of a file as it is now, from its status (a link is not followed),
// or nothing when it is no regular file or no longer what the scan recorded (its
// allocated size or modification second differ).
std::optional<FileStamp> current_identity(const FileEntry& entry);

struct DuplicateCandidate {
  const FileEntry* entry = nullptr;
  FileStamp id;
};

// The candidates of one real length, in scan order, never two paths of one inode.
struct SizeGroup {
  uint64_t length = 0;
  std::vector<DuplicateCandidate> members;
};

// The duplicate candidates of a scan's files grouped by real length (the length
// of each file now, read on the process-wide pool; recorded sizes are allocated
// space and differ between identical files), groups of two or more, in order of
// their first member. Stores `dup_total`; reads no content. Stops looking at
// files once `progress.cancel` is set.
std::vector<SizeGroup> duplicate_candidates(const std::vector<FileEntry>& files, std::string_view root,
                                            std::string_view home, ScanProgress& progress);

// Digest modes: the first 64 KiB, the whole content, or the three 1 MiB windows
// at the start, middle and end. The real length (of the opened file) is hashed
// first in every mode.
enum class DigestMode { head, whole, sampled };

// Opens the file without following a link at its path and without blocking, and
// hashes it. Nothing when it cannot be opened or read, is not a regular file, is
// not what the scan recorded (allocated size, modification second), differs from
// `expected` when given, is shorter than its length (a read is completed, never
// hashed short), changed while being read, or its path names another file after.
std::optional<FileDigest> digest_file(const FileEntry& entry, DigestMode mode,
                                      const std::optional<FileStamp>& expected = std::nullopt);

// Groups of identical files from the size groups, on the process-wide pool. A
// group holds copies of its members' records, at least two, never two paths of
// one inode. Stops early once `progress.cancel` is set.
std::vector<std::vector<FileEntry>> hash_duplicate_groups(const std::vector<SizeGroup>& groups, ScanProgress& progress);

// Which copy stays: no keep marker first, then the oldest, then the shortest path.
struct KeepKey {
  bool marker = false;
  uint64_t modified = 0;
  size_t path_length = 0;
  auto operator<=>(const KeepKey&) const = default;
};
KeepKey keep_key(const FileEntry& entry);

// Orders each group's members by keep key (the first stays) and the groups by
// wasted bytes, then by size, both largest first, then by the first path.
void order_duplicate_groups(std::vector<std::vector<FileEntry>>& groups);

}  // namespace sk
