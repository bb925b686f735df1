#include "core/analyze/duplicates.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/analyze/file_rules.hpp"
#include "core/base/fileio.hpp"
#include "core/base/hash.hpp"
#include "core/base/paths.hpp"
#include "core/base/pool.hpp"
#include "core/base/system.hpp"
#include "core/base/text.hpp"

namespace sk {
namespace {

// ---- Reading files for the duplicate finder ----

// Whether a status still shows what the walk recorded.
bool matches_record(const struct stat& st, const FileEntry& entry) {
  return static_cast<uint64_t>(st.st_blocks) * 512 == entry.size && unix_seconds(modified_time(st)) == entry.modified;
}

// Reads exactly `len` bytes at `offset` (a short read is continued, never taken as
// the whole); false on an error or an early end of file.
bool read_exactly(int fd, uint8_t* buf, size_t len, uint64_t offset) {
  size_t done = 0;
  while (done < len) {
    const ssize_t n = ::pread(fd, buf + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// One read buffer per thread, reused across files.
uint8_t* thread_buffer(size_t len) {
  thread_local std::unique_ptr<uint8_t[]> buf;
  thread_local size_t cap = 0;
  if (cap < len) {
    buf = std::make_unique<uint8_t[]>(len);
    cap = len;
  }
  return buf.get();
}

constexpr size_t kReadChunk = 256 * 1024;

}  // namespace

namespace {
// Hidden folders and the app-data folders of macOS and Windows hold copies that
// apps manage themselves.
bool excluded_component(std::string_view c) { return c.starts_with(".") || c == "Library" || c == "AppData"; }
}  // namespace

bool is_duplicate_candidate(const FileEntry& f, std::string_view root, std::string_view home) {
  if (f.size < kSmallestCandidate) return false;
  // The copy that stays must never be junk proposed for removal itself.
  if (junk_reason_of_path(f.path) != nullptr) return false;
  const auto excluded_below = [&](std::string_view base) {
    Components c(f.path);
    if (!skip_root(c, base)) return std::optional<bool>();
    std::string_view part;
    while (c.next(part))
      if (excluded_component(part)) return std::optional<bool>(true);
    return std::optional<bool>(false);
  };
  // A path that does not lie under the root is taken whole.
  const std::optional<bool> below_root = excluded_below(root);
  if (below_root ? *below_root : *excluded_below("")) return false;
  if (!home.empty() && excluded_below(home).value_or(false)) return false;
  return true;
}

std::optional<FileStamp> current_identity(const FileEntry& entry) {
  struct stat st {};
  if (!stat_path(entry.path, st, false) || !S_ISREG(st.st_mode)) return std::nullopt;
  if (!matches_record(st, entry)) return std::nullopt;
  return stamp_of(st);
}

std::vector<SizeGroup> duplicate_candidates(const std::vector<FileEntry>& files, std::string_view root,
                                            std::string_view home, ScanProgress& progress) {
  std::vector<const FileEntry*> picked;
  for (const FileEntry& f : files)
    if (is_duplicate_candidate(f, root, home)) picked.push_back(&f);

  // The real lengths, one status call per candidate, spread over the pool.
  std::vector<std::optional<FileStamp>> ids(picked.size());
  constexpr size_t kBatch = 256;
  on_pool((picked.size() + kBatch - 1) / kBatch, [&](size_t batch) {
    for (size_t i = batch * kBatch; i < std::min(picked.size(), (batch + 1) * kBatch); ++i) {
      if (progress.cancel.load(std::memory_order_relaxed)) break;
      ids[i] = current_identity(*picked[i]);
    }
  });

  std::vector<SizeGroup> groups;
  std::unordered_map<uint64_t, size_t> by_length;
  std::unordered_set<std::string> inodes;
  for (size_t i = 0; i < picked.size(); ++i) {
    if (!ids[i]) continue;
    // Two paths of one inode are one file: removing one frees nothing.
    if (!inodes.insert(std::to_string(ids[i]->dev) + ':' + std::to_string(ids[i]->ino)).second) continue;
    const auto [it, fresh] = by_length.emplace(ids[i]->length, groups.size());
    if (fresh) groups.push_back(SizeGroup{ids[i]->length, {}});
    groups[it->second].members.push_back(DuplicateCandidate{picked[i], *ids[i]});
  }
  std::erase_if(groups, [](const SizeGroup& g) { return g.members.size() < 2; });
  uint64_t total = 0;
  for (const SizeGroup& g : groups) total += g.members.size();
  progress.dup_total.store(total);
  return groups;
}

namespace {

// Opens a file of the scan as `digest_file` does and checks it is still what the
// scan recorded (and `expected`, when given); then `read` hashes from the open
// descriptor, and the file must be unchanged afterwards and still at its path.
template <class Read>
std::optional<FileDigest> digest_opened(const FileEntry& entry, const std::optional<FileStamp>& expected, Read&& read) {
  // Not following a link keeps the read inside what the scan saw; not blocking
  // keeps a FIFO or a device at the path from hanging the finder.
  const Fd fd(::open(c_path(entry.path), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const FileStamp id = stamp_of(st);
  if (!matches_record(st, entry)) return std::nullopt;
  if (expected && id != *expected) return std::nullopt;

  Blake3 hasher;
  if (!read(fd.get(), id.length, hasher)) return std::nullopt;

  // Changed while being read, or the path now names another file.
  struct stat after {};
  if (::fstat(fd.get(), &after) != 0 || stamp_of(after) != id) return std::nullopt;
  struct stat at_path {};
  if (::lstat(entry.path.c_str(), &at_path) != 0 || at_path.st_dev != id.dev || at_path.st_ino != id.ino)
    return std::nullopt;
  return FileDigest{hasher.digest(), id};
}

void hash_length(Blake3& hasher, uint64_t length) {
  uint8_t length_le[8];
  for (int i = 0; i < 8; ++i) length_le[i] = static_cast<uint8_t>(length >> (8 * i));
  hasher.update(length_le, sizeof length_le);
}

// Feeds bytes [offset, offset + len) of the file to the hasher, read in chunks.
bool hash_range(int fd, uint64_t offset, uint64_t len, Blake3& hasher) {
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(len), POSIX_FADV_SEQUENTIAL);
#endif
  uint8_t* buf = thread_buffer(kReadChunk);
  for (uint64_t done = 0; done < len;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kReadChunk, len - done));
    if (!read_exactly(fd, buf, n, offset + done)) return false;
    hasher.update(buf, n);
    done += n;
  }
  return true;
}

}  // namespace

std::optional<FileDigest> digest_file(const FileEntry& entry, DigestMode mode,
                                      const std::optional<FileStamp>& expected) {
  return digest_opened(entry, expected, [mode](int fd, uint64_t length, Blake3& hasher) {
    hash_length(hasher, length);
    switch (mode) {
      case DigestMode::head: {
        const size_t n = static_cast<size_t>(std::min(length, kHeadBytes));
        uint8_t* buf = thread_buffer(kHeadBytes);
        if (!read_exactly(fd, buf, n, 0)) return false;
        hasher.update(buf, n);
        return true;
      }
      case DigestMode::whole: return hash_range(fd, 0, length, hasher);
      case DigestMode::sampled: {
        uint8_t* buf = thread_buffer(kSampleWindow);
        const uint64_t starts[3] = {0, length / 2, length > kSampleWindow ? length - kSampleWindow : 0};
        for (uint64_t start : starts) {
          const size_t n = static_cast<size_t>(std::min(kSampleWindow, length - std::min(start, length)));
          if (!read_exactly(fd, buf, n, start)) return false;
          hasher.update(buf, n);
        }
        return true;
      }
    }
    return false;
  });
}

namespace {

// Files longer than this are read as pieces of this length, each on any thread
// of the pool, so one large file is not read by one thread alone. Their content
// digest is the digest of their length and their pieces' digests: equal exactly
// when every piece is equal. Only files of one length are ever compared, and all
// of them are digested the same way.
constexpr uint64_t kPieceBytes = 8ull << 20;

// Members bucketed by digest, buckets in the order of their first member.
class Buckets {
 public:
  void add(const Digest& d, size_t member) {
    const auto [it, fresh] = index_.emplace(d, buckets_.size());
    if (fresh) buckets_.emplace_back();
    buckets_[it->second].push_back(member);
  }
  std::vector<std::vector<size_t>>& all() { return buckets_; }

 private:
  struct DigestHash {
    size_t operator()(const Digest& d) const {
      size_t h;
      std::memcpy(&h, d.data(), sizeof h);
      return h;
    }
  };
  std::unordered_map<Digest, size_t, DigestHash> index_;
  std::vector<std::vector<size_t>> buckets_;
};

// One member of a size group, with what the tiers found out about it.
struct Member {
  const DuplicateCandidate* candidate = nullptr;
  uint64_t length = 0;
  bool head_tried = false;
  std::optional<Digest> head;
  // The content tier: pieces still to read and whether one failed; the digest once
  // every piece is in.
  std::atomic<uint32_t> pieces_left{0};
  std::atomic<bool> failed{false};
  std::atomic<bool> skipped{false};
  std::vector<Digest> pieces;
  std::optional<Digest> content;
};

struct Piece {
  size_t member;
  uint32_t index;  // which piece; a file not read in pieces has only piece 0
};

// Reads one piece of a member's content, or all of it when it is not read in
// pieces. Once a piece failed, or the scan was cancelled, the member's other
// pieces are not read.
void read_piece(Member& m, uint32_t k, bool cancelled) {
  if (cancelled) {
    m.skipped.store(true, std::memory_order_relaxed);
    m.failed.store(true, std::memory_order_relaxed);
    return;
  }
  if (m.failed.load(std::memory_order_relaxed)) return;
  const FileEntry& entry = *m.candidate->entry;
  if (m.pieces.empty()) {
    if (const auto d = digest_file(entry, DigestMode::whole, m.candidate->id)) m.content = d->digest;
    return;
  }
  const auto d = digest_opened(entry, m.candidate->id, [k](int fd, uint64_t length, Blake3& hasher) {
    const uint64_t offset = uint64_t{k} * kPieceBytes;
    return offset < length && hash_range(fd, offset, std::min(kPieceBytes, length - offset), hasher);
  });
  if (d)
    m.pieces[k] = d->digest;
  else
    m.failed.store(true, std::memory_order_relaxed);
}

// After a member's last piece: its content digest from its pieces' digests, and
// it counts as done, unless the cancel kept it from being read.
void finish_content(Member& m, ScanProgress& progress) {
  if (!m.pieces.empty() && !m.failed.load(std::memory_order_relaxed)) {
    Blake3 whole;
    hash_length(whole, m.length);
    for (const Digest& piece : m.pieces) whole.update(piece.data(), piece.size());
    m.content = whole.digest();
  }
  if (!m.skipped.load(std::memory_order_relaxed)) progress.dup_done.fetch_add(1);
}

std::vector<FileEntry> copies(const std::vector<Member>& members, const std::vector<size_t>& bucket) {
  std::vector<FileEntry> out;
  out.reserve(bucket.size());
  for (size_t m : bucket) out.push_back(*members[m].candidate->entry);
  return out;
}

}  // namespace

std::vector<std::vector<FileEntry>> hash_duplicate_groups(const std::vector<SizeGroup>& groups,
                                                          ScanProgress& progress) {
  // The hashing library detects the processor's features on first use, without
  // synchronisation; one digest here does it before the workers start.
  (void)Blake3().digest();
  const auto cancelled = [&] { return progress.cancel.load(std::memory_order_relaxed); };

  // Every member of every size group, group after group, each in scan order.
  size_t count = 0;
  for (const SizeGroup& g : groups) count += g.members.size();
  std::vector<Member> members(count);
  std::vector<size_t> first(groups.size() + 1, 0);
  for (size_t g = 0, at = 0; g < groups.size(); ++g) {
    first[g] = at;
    for (const DuplicateCandidate& c : groups[g].members) {
      members[at].candidate = &c;
      members[at].length = groups[g].length;
      ++at;
    }
  }
  first[groups.size()] = count;

  // Head tier: every file on its own, all on the pool.
  on_pool(count, [&](size_t i) {
    if (cancelled()) return;
    Member& m = members[i];
    m.head_tried = true;
    if (const auto d = digest_file(*m.candidate->entry, DigestMode::head, m.candidate->id)) m.head = d->digest;
  });

  // Per size group, the head buckets in the order of their first member. A file
  // is counted done once nothing more is read of it.
  std::vector<std::vector<std::vector<FileEntry>>> results(groups.size());
  std::vector<std::pair<size_t, std::vector<size_t>>> content_buckets;  // size group, members
  uint64_t settled = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    Buckets heads;
    for (size_t i = first[g]; i < first[g + 1]; ++i) {
      if (members[i].head)
        heads.add(*members[i].head, i);
      else if (members[i].head_tried)
        ++settled;
    }
    for (auto& bucket : heads.all()) {
      if (bucket.size() < 2 || groups[g].length <= kHeadBytes) {
        settled += bucket.size();
        // The head digest already covers the whole content.
        if (bucket.size() >= 2) results[g].push_back(copies(members, bucket));
        continue;
      }
      content_buckets.emplace_back(g, std::move(bucket));
    }
  }
  if (settled != 0) progress.dup_done.fetch_add(settled);

  // Content tier: every file, or every piece of a large one, on its own, the
  // longest files first so that none is left for the end.
  std::vector<Piece> pieces;
  for (const auto& [g, bucket] : content_buckets) {
    for (size_t i : bucket) {
      Member& m = members[i];
      const uint64_t n = m.length > kPieceBytes ? (m.length + kPieceBytes - 1) / kPieceBytes : 1;
      m.pieces_left.store(static_cast<uint32_t>(n), std::memory_order_relaxed);
      if (n > 1) m.pieces.resize(n);
      for (uint32_t k = 0; k < n; ++k) pieces.push_back(Piece{i, k});
    }
  }
  std::stable_sort(pieces.begin(), pieces.end(),
                   [&](const Piece& a, const Piece& b) { return members[a.member].length > members[b.member].length; });
  on_pool(pieces.size(), [&](size_t p) {
    Member& m = members[pieces[p].member];
    read_piece(m, pieces[p].index, cancelled());
    if (m.pieces_left.fetch_sub(1, std::memory_order_acq_rel) == 1) finish_content(m, progress);
  });

  for (const auto& [g, bucket] : content_buckets) {
    Buckets content;
    for (size_t i : bucket)
      if (members[i].content) content.add(*members[i].content, i);
    for (auto& b : content.all())
      if (b.size() >= 2) results[g].push_back(copies(members, b));
  }

  std::vector<std::vector<FileEntry>> out;
  for (auto& r : results)
    for (auto& g : r) out.push_back(std::move(g));
  return out;
}

KeepKey keep_key(const FileEntry& entry) {
  const std::string lower = unicode_lower(entry.path);
  static constexpr std::string_view kMarkers[] = {" copy", "untitled", "ads\xC4\xB1z", "/downloads/", " (1)", " (2)"};
  bool marker = false;
  for (std::string_view m : kMarkers)
    if (lower.find(m) != std::string::npos) marker = true;
  return KeepKey{marker, entry.modified, lower.size()};
}

void order_duplicate_groups(std::vector<std::vector<FileEntry>>& groups) {
  for (auto& g : groups) {
    std::vector<std::pair<KeepKey, size_t>> keys;
    keys.reserve(g.size());
    for (size_t i = 0; i < g.size(); ++i) keys.emplace_back(keep_key(g[i]), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<FileEntry> sorted;
    sorted.reserve(g.size());
    for (const auto& k : keys) sorted.push_back(std::move(g[k.second]));
    g = std::move(sorted);
  }
  const auto wasted = [](const std::vector<FileEntry>& g) { return (g.size() - 1) * g.front().size; };
  std::stable_sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
    const uint64_t wa = wasted(a), wb = wasted(b);
    if (wa != wb) return wa > wb;
    if (a.front().size != b.front().size) return a.front().size > b.front().size;
    return path_less(a.front().path, b.front().path);
  });
}

}  // namespace sk
