#pragma once
// The analysis of a finished scan: what can go (caches, duplicate copies, junk
// files, developer leftovers), what organizing would sort, the person's own
// folders, the clean-up questions, the organize styles, the volume's space and the
// biggest folders. Also the rules on single files that several steps share, and
// the duplicate finder.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_set>
#include <vector>

#include "core/organize.hpp"
#include "core/questions.hpp"
#include "core/records.hpp"

namespace sk {

// ---- Rules on single files and folders ----

// Folder names that Finder and Explorer give new folders, lower-case, matched as
// prefixes ("Untitled Folder 2" counts).
inline constexpr std::array<std::string_view, 7> kGenericFolderNames = {
    "untitled folder", "new folder",      "adsız klasör",  "yeni klasör",
    "neuer ordner",    "nouveau dossier", "nuova cartella"};
// Whether a folder name, as text, begins with a generic new-folder name (any case).
bool is_generic_folder_name(std::string_view name);

// The reason a file name is junk, or nullptr. Case matters.
const char* junk_reason(std::string_view name);

// The proposed removal of a cache or build-output folder.
DeleteItem dir_item(const DirEntry& entry, std::string_view name, std::string_view group);

// Whether a file lies loose in a root: directly in it, or only below folders with
// generic new-folder names.
bool is_loose_in_root(std::string_view root, std::string_view path);

// Whether a file may be sorted at all: not Finder's folder icon file, not
// desktop.ini, nothing hidden below the root.
bool is_sortable_file(std::string_view root, std::string_view path);

// Paths compared component by component.
class PathSet {
 public:
  void insert(std::string_view path);
  bool contains(std::string_view path) const;
  size_t size() const { return keys_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> keys_;
};

// The files that the rule styles sort, in scan order, from position `pos` on;
// nullptr at the end.
const FileEntry* next_organize_file(const std::vector<FileEntry>& files, const PathSet& junk,
                                    const PathSet& duplicates, const std::vector<std::string>& roots, size_t& pos);

// ---- Duplicate finder ----

inline constexpr uint64_t kSmallestCandidate = 65536;
inline constexpr uint64_t kHeadBytes = 65536;
inline constexpr uint64_t kWholeContentLimit = 64ull << 20;
inline constexpr uint64_t kSampleWindow = 1ull << 20;

using Digest = std::array<uint8_t, 32>;

// What a file was when the finder first looked at it.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  uint64_t length = 0;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A digest and the identity of the file it was taken from.
struct FileDigest {
  Digest digest{};
  FileIdentity identity;
};

// Whether a file may be compared at all: at least 64 KiB on disk, no junk name,
// and no component below the scan root or below the home folder is hidden or
// exactly "Library" or "AppData". Reads nothing.
bool is_duplicate_candidate(const FileEntry& f, std::string_view root, std::string_view home);

// The identity of a file as it is now, from its status (a link is not followed),
// or nothing when it is no regular file or no longer what the scan recorded (its
// allocated size or modification second differ).
std::optional<FileIdentity> current_identity(const FileEntry& entry);

struct DuplicateCandidate {
  const FileEntry* entry = nullptr;
  FileIdentity id;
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
                                      const std::optional<FileIdentity>& expected = std::nullopt);

// Groups of identical files from the size groups, on the process-wide pool. A
// group holds copies of its members' records, at least two, never two paths of
// one inode. Stops early once `progress.cancel` is set.
std::vector<std::vector<FileEntry>> hash_duplicate_groups(const std::vector<SizeGroup>& groups,
                                                          ScanProgress& progress);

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

// ---- The analysis ----

struct VolumeSpace {
  uint64_t total = 0;
  uint64_t free = 0;
};
VolumeSpace volume_space(const std::string& path);

struct Analysis {
  std::string root;
  uint64_t scanned_files = 0;
  uint64_t scanned_bytes = 0;
  uint64_t millis = 0;
  std::vector<DeleteGroup> delete_groups;  // written as "delete"
  uint64_t delete_bytes = 0;
  uint64_t organize_files = 0;
  uint64_t organize_bytes = 0;
  uint64_t kept_folders = 0;
  std::vector<std::string> organize_roots;
  std::vector<ExistingFolder> existing;
  uint64_t kept_projects = 0;
  std::vector<Question> questions;
  uint64_t volume_total = 0;
  uint64_t volume_free = 0;
  std::vector<FolderSize> tops;
  uint64_t scanned_at = 0;
  std::vector<Style> styles;
};

// Turns a finished scan into its analysis. `roots` are the organize roots that
// exist as folders; `home` is the person's home folder (its hidden and app-data
// folders hold no duplicate candidates). Sets `dup_total` and counts `dup_done`.
// Paths that are not valid UTF-8 become no item of any list. When given,
// `organize_input` receives the files the rule styles sort (junk and duplicate
// copies left out), which is what an AI style sorts too.
Analysis analyze_scan(const Scan& scan, const std::vector<std::string>& roots, ScanProgress& progress,
                      std::string_view home, std::vector<FileEntry>* organize_input = nullptr);

}  // namespace sk
