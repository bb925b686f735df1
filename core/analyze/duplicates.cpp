// The duplicate finder, in these divisions, in this order:
//   reading files     - a status still as recorded, exact reads, the read buffer;
//   candidates        - which files may be compared, grouped by real length;
//   one file's digest - opening a file as recorded, checking it after, `digest_file`;
//   growing tiers     - every candidate read in tiers that keep its hash state
//                       (`hash_duplicate_groups`);
//   which copy stays  - the keep key and the order of the groups.
#include "core/analyze/duplicates.hpp"

#include <fcntl.h>
#include <sys/resource.h>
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

// ---- Reading files ----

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

// ---- Candidates ----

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
  struct InodeHash {
    size_t operator()(const std::pair<uint64_t, uint64_t>& k) const {
      return std::hash<uint64_t>()(k.second ^ (k.first << 48));
    }
  };
  std::unordered_set<std::pair<uint64_t, uint64_t>, InodeHash> inodes;
  inodes.reserve(picked.size());
  for (size_t i = 0; i < picked.size(); ++i) {
    if (!ids[i]) continue;
    // Two paths of one inode are one file: removing one frees nothing.
    if (!inodes.emplace(ids[i]->dev, ids[i]->ino).second) continue;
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

// ---- One file's digest ----

namespace {

// Opens a file of the scan without following a link at its path and without
// blocking (a FIFO or a device at the path would hang the finder), and checks it
// is still what the scan recorded (and `expected`, when given); its stamp goes
// to `id`. A closed descriptor when it is not.
Fd open_recorded(const FileEntry& entry, const std::optional<FileStamp>& expected, FileStamp& id) {
  Fd fd(::open(c_path(entry.path), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !matches_record(st, entry)) return Fd();
  id = stamp_of(st);
  if (expected && id != *expected) return Fd();
  return fd;
}

// After the last read of a file: it did not change while being read, and its
// path still names it.
bool unchanged_after(int fd, const FileEntry& entry, const FileStamp& id) {
  struct stat after {};
  if (::fstat(fd, &after) != 0 || stamp_of(after) != id) return false;
  struct stat at_path {};
  return ::lstat(entry.path.c_str(), &at_path) == 0 && at_path.st_dev == id.dev && at_path.st_ino == id.ino;
}

// Opens a file as `open_recorded` does; then `read` hashes from the open
// descriptor, and the file must be unchanged afterwards and still at its path.
template <class Read>
std::optional<FileDigest> digest_opened(const FileEntry& entry, const std::optional<FileStamp>& expected, Read&& read) {
  FileStamp id;
  const Fd fd = open_recorded(entry, expected, id);
  if (!fd) return std::nullopt;
  Blake3 hasher;
  if (!read(fd.get(), id.length, hasher) || !unchanged_after(fd.get(), entry, id)) return std::nullopt;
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
  // Only long reads gain from the larger read-ahead; a short one is spared the call.
  if (len > kReadChunk) ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(len), POSIX_FADV_SEQUENTIAL);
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
      case DigestMode::head: return hash_range(fd, 0, std::min(length, kHeadBytes), hasher);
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

// ---- Growing tiers ----

namespace {

// Each file of a size group is read from its start in growing tiers, so no
// byte is read twice and most files are opened once: the first 64 KiB (a file of
// up to 128 KiB whole, at about the same cost), then up to 192 KiB, then the
// rest; files share their first 64 KiB far more often than their next 128 KiB.
// A tier's digest hashes the digest of the tier before (the length, first) and
// the digest of the bytes this tier read: it covers all read so far, and a file
// between tiers keeps 32 bytes, not a hasher's 1.9 KB state. Files of one length whose digests
// differ in any tier differ in content; only the others are read further.
constexpr uint64_t kSmallWhole = 128 * 1024;
constexpr uint64_t kSecondTierEnd = 192 * 1024;

// Files whose rest is longer than this are read in their last tier as pieces of
// this length, each on any thread of the pool, so one large file is not read by
// one thread alone. Their last digest is the digest of the tier before and their
// pieces' digests: equal exactly when every piece is equal. Only files of one
// length are ever compared, and all of them are digested the same way.
constexpr uint64_t kPieceBytes = 8ull << 20;

// How far a file of `length` is read by the end of tier `tier` (0, 1, 2).
uint64_t tier_end(uint64_t length, int tier) {
  if (tier == 0) return length <= kSmallWhole ? length : std::min(length, kHeadBytes);
  if (tier == 1) return std::min(length, kSecondTierEnd);
  return length;
}

// Descriptors kept open from one tier to the next, at most a quarter of what
// the process may open, so other work of the program still finds room; a file
// beyond that is opened again and must still be the file first opened.
class OpenBudget {
 public:
  OpenBudget() {
    struct rlimit rl {};
    size_t limit = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) limit = rl.rlim_cur;
    left_.store(static_cast<int64_t>(std::min<size_t>(limit / 4, 4096)));
  }
  bool take() {
    if (left_.fetch_sub(1, std::memory_order_relaxed) > 0) return true;
    left_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  void give_back() { left_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> left_{0};
};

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
  Fd fd;                         // open between tiers while the budget allows
  bool budgeted = false;         // `fd` counts against the budget
  uint64_t hashed = 0;           // bytes [0, hashed) are read
  bool counted = false;          // in `dup_done`: nothing more is read of it
  std::optional<Digest> digest;  // of all read so far; nothing once it dropped out
  // The last tier of a long file: pieces still to read and whether one failed.
  std::atomic<uint32_t> pieces_left{0};
  std::atomic<bool> failed{false};
  std::atomic<bool> skipped{false};
  std::vector<Digest> pieces;
};

// The tiers' state over every member of every size group, group after group,
// each in scan order.
class Tiers {
 public:
  Tiers(const std::vector<SizeGroup>& groups, ScanProgress& progress) : progress_(progress), results_(groups.size()) {
    size_t count = 0;
    for (const SizeGroup& g : groups) count += g.members.size();
    members_ = std::vector<Member>(count);
    size_t at = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
      std::vector<size_t> all;
      for (const DuplicateCandidate& c : groups[g].members) {
        members_[at].candidate = &c;
        members_[at].length = groups[g].length;
        all.push_back(at++);
      }
      open_.push_back(Open{g, std::move(all)});
    }
  }

  // Reads every member still in an open bucket up to the end of `tier`, on the
  // pool; the last tier reads a long file in pieces, the longest files first.
  void read_tier(int tier) {
    std::vector<size_t> todo;
    for (const Open& o : open_) todo.insert(todo.end(), o.members.begin(), o.members.end());
    if (tier < 2) {
      on_pool(todo.size(), [&](size_t i) { advance(members_[todo[i]], tier_end(members_[todo[i]].length, tier)); });
      return;
    }
    std::vector<Piece> pieces;
    for (size_t i : todo) {
      Member& m = members_[i];
      const uint64_t rest = m.length - m.hashed;
      const uint64_t n = rest > kPieceBytes ? (rest + kPieceBytes - 1) / kPieceBytes : 1;
      m.pieces_left.store(static_cast<uint32_t>(n), std::memory_order_relaxed);
      if (n > 1) m.pieces.resize(n);
      for (uint32_t k = 0; k < n; ++k) pieces.push_back(Piece{i, k});
    }
    std::stable_sort(pieces.begin(), pieces.end(), [&](const Piece& a, const Piece& b) {
      return members_[a.member].length > members_[b.member].length;
    });
    on_pool(pieces.size(), [&](size_t p) {
      Member& m = members_[pieces[p].member];
      if (m.pieces.empty()) {
        advance(m, m.length);
        return;
      }
      read_piece(m, pieces[p].index);
      if (m.pieces_left.fetch_sub(1, std::memory_order_acq_rel) == 1) finish_pieces(m);
    });
  }

  // Splits every open bucket by the digests just taken. Members alone in their
  // bucket are done; buckets read to the end become groups of copies when they
  // hold two or more; the others stay open for the next tier.
  void split() {
    std::vector<Open> next;
    std::vector<size_t> done;
    for (Open& o : open_) {
      Buckets buckets;
      for (size_t i : o.members)
        if (members_[i].digest) buckets.add(*members_[i].digest, i);
      for (auto& bucket : buckets.all()) {
        const bool whole = members_[bucket.front()].hashed == members_[bucket.front()].length;
        if (bucket.size() < 2 || whole) {
          done.insert(done.end(), bucket.begin(), bucket.end());
          if (bucket.size() >= 2) results_[o.group].push_back(copies(bucket));
          continue;
        }
        next.push_back(Open{o.group, std::move(bucket)});
      }
    }
    open_ = std::move(next);
    // After the first tier most files are done, and each still holds its
    // descriptor: they are let go on the pool, not one after another here.
    constexpr size_t kBatch = 64;
    on_pool((done.size() + kBatch - 1) / kBatch, [&](size_t batch) {
      for (size_t k = batch * kBatch; k < std::min(done.size(), (batch + 1) * kBatch); ++k) {
        settle(members_[done[k]]);
        close(members_[done[k]]);
      }
    });
  }

  bool done() const { return open_.empty(); }

  std::vector<std::vector<FileEntry>> groups() {
    for (Open& o : open_)
      for (size_t i : o.members) close(members_[i]);
    std::vector<std::vector<FileEntry>> out;
    for (auto& r : results_)
      for (auto& g : r) out.push_back(std::move(g));
    return out;
  }

 private:
  struct Open {
    size_t group;
    std::vector<size_t> members;
  };
  struct Piece {
    size_t member;
    uint32_t index;  // which piece; a file not read in pieces has only piece 0
  };

  bool cancelled() const { return progress_.cancel.load(std::memory_order_relaxed); }

  void close(Member& m) {
    if (m.budgeted) budget_.give_back();
    m.budgeted = false;
    m.fd.reset();
  }

  // The member's descriptor: the one kept from its last tier, or the file
  // opened afresh, which must be the file the scan recorded and first opened.
  bool open(Member& m) {
    if (m.fd) return true;
    FileStamp id;
    m.fd = open_recorded(*m.candidate->entry, m.candidate->id, id);
    return static_cast<bool>(m.fd);
  }

  // Counts the member done, once: nothing more will be read of it.
  void settle(Member& m) {
    if (m.counted) return;
    m.counted = true;
    progress_.dup_done.fetch_add(1);
  }

  // The member drops out, done: it could not be read, or changed.
  void drop(Member& m) {
    m.digest.reset();
    settle(m);
    close(m);
  }

  // The cancel keeps the member from being read: it drops out and is not
  // counted done.
  void skip(Member& m) {
    m.digest.reset();
    m.counted = true;
    close(m);
  }

  // A hasher that goes on from what the member's earlier tiers read: fed its
  // last digest, or its length before its first tier.
  static Blake3 chained(const Member& m) {
    Blake3 hasher;
    m.hashed == 0 ? hash_length(hasher, m.length) : hasher.update(m.digest->data(), m.digest->size());
    return hasher;
  }

  // The member's digest once a tier's bytes, hashed on their own, are added.
  static Digest linked(const Member& m, const Digest& tier) {
    Blake3 hasher = chained(m);
    hasher.update(tier.data(), tier.size());
    return hasher.digest();
  }

  // Reads the member on from where its last tier stopped to `end`; at the end
  // of the file its digest is final once the file proved unchanged, else the
  // descriptor is kept for the next tier while the budget allows.
  void advance(Member& m, uint64_t end) {
    if (cancelled()) {
      skip(m);
      return;
    }
    if (!open(m)) {
      drop(m);
      return;
    }
    // The tier's bytes go to a hasher of their own: they start its input on a
    // chunk boundary, which the library hashes many chunks at a time, where
    // behind a digest every chunk of the tier would sit 32 bytes off.
    Blake3 tier;
    if (!hash_range(m.fd.get(), m.hashed, end - m.hashed, tier)) {
      drop(m);
      return;
    }
    if (end == m.length && !unchanged_after(m.fd.get(), *m.candidate->entry, m.candidate->id)) {
      drop(m);
      return;
    }
    m.digest = linked(m, tier.digest());
    m.hashed = end;
    if (end == m.length) {
      settle(m);
      close(m);
    } else if (!m.budgeted) {
      m.budgeted = budget_.take();
      if (!m.budgeted) m.fd.reset();
    }
  }

  // One piece of a long file's last tier, read through the member's kept
  // descriptor (the pool reads its pieces at once) or its own. Once a piece
  // failed, or the scan was cancelled, the member's other pieces are not read.
  void read_piece(Member& m, uint32_t k) {
    if (cancelled()) {
      m.skipped.store(true, std::memory_order_relaxed);
      m.failed.store(true, std::memory_order_relaxed);
      return;
    }
    if (m.failed.load(std::memory_order_relaxed)) return;
    const uint64_t offset = m.hashed + uint64_t{k} * kPieceBytes;
    const uint64_t len = std::min(kPieceBytes, m.length - offset);
    Blake3 hasher;
    bool ok;
    if (m.fd) {
      ok = hash_range(m.fd.get(), offset, len, hasher);
    } else {
      FileStamp id;
      const Fd own = open_recorded(*m.candidate->entry, m.candidate->id, id);
      ok = own && hash_range(own.get(), offset, len, hasher) &&
           unchanged_after(own.get(), *m.candidate->entry, m.candidate->id);
    }
    if (ok)
      m.pieces[k] = hasher.digest();
    else
      m.failed.store(true, std::memory_order_relaxed);
  }

  // After a long file's last piece: its content digest from its pieces' digests,
  // once the file proved unchanged; a member the cancel kept from being read
  // drops out and is not counted.
  void finish_pieces(Member& m) {
    if (m.skipped.load(std::memory_order_relaxed)) {
      skip(m);
      return;
    }
    if (m.failed.load(std::memory_order_relaxed) ||
        (m.fd && !unchanged_after(m.fd.get(), *m.candidate->entry, m.candidate->id))) {
      drop(m);
      return;
    }
    Blake3 whole = chained(m);
    for (const Digest& piece : m.pieces) whole.update(piece.data(), piece.size());
    m.hashed = m.length;
    m.digest = whole.digest();
    m.pieces = {};
    settle(m);
    close(m);
  }

  std::vector<FileEntry> copies(const std::vector<size_t>& bucket) const {
    std::vector<FileEntry> out;
    out.reserve(bucket.size());
    for (size_t m : bucket) out.push_back(*members_[m].candidate->entry);
    return out;
  }

  ScanProgress& progress_;
  OpenBudget budget_;
  std::vector<Member> members_;
  std::vector<Open> open_;
  std::vector<std::vector<std::vector<FileEntry>>> results_;  // per size group
};

}  // namespace

std::vector<std::vector<FileEntry>> hash_duplicate_groups(const std::vector<SizeGroup>& groups,
                                                          ScanProgress& progress) {
  Tiers tiers(groups, progress);
  for (int tier = 0; tier < 3 && !tiers.done(); ++tier) {
    tiers.read_tier(tier);
    tiers.split();
  }
  return tiers.groups();
}

// ---- Which copy stays ----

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
