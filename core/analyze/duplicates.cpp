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

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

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

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{st.st_dev, st.st_ino, static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                      static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

// Whether a status still shows what the walk recorded.
bool matches_record(const struct stat& st, const FileEntry& entry) {
  return static_cast<uint64_t>(st.st_blocks) * 512 == entry.size && unix_seconds(st.st_mtim) == entry.modified;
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

// The pool hands work to its threads inside a library the race checker cannot see
// into; these release/acquire pairs show it the ordering the pool guarantees:
// what the caller wrote before `publish` is seen by every task after `enter`, and
// what every task wrote before `leave` is seen by the caller after `collect`.
struct Handoff {
  std::atomic<int> ready{0};
  std::atomic<int> finished{0};
  void publish() { ready.store(1, std::memory_order_release); }
  void enter() const { (void)ready.load(std::memory_order_acquire); }
  void leave() { finished.fetch_add(1, std::memory_order_release); }
  void collect() const { (void)finished.load(std::memory_order_acquire); }
};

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

std::optional<FileIdentity> current_identity(const FileEntry& entry) {
  struct stat st {};
  if (entry.path.find('\0') != std::string::npos || ::lstat(entry.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  if (!matches_record(st, entry)) return std::nullopt;
  return identity_of(st);
}

std::vector<SizeGroup> duplicate_candidates(const std::vector<FileEntry>& files, std::string_view root,
                                            std::string_view home, ScanProgress& progress) {
  std::vector<const FileEntry*> picked;
  for (const FileEntry& f : files)
    if (is_duplicate_candidate(f, root, home)) picked.push_back(&f);

  // The real lengths, one status call per candidate, spread over the pool.
  std::vector<std::optional<FileIdentity>> ids(picked.size());
  Handoff handoff;
  handoff.publish();
  process_arena().execute([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, picked.size(), 256), [&](const tbb::blocked_range<size_t>& r) {
      handoff.enter();
      for (size_t i = r.begin(); i != r.end(); ++i) {
        if (progress.cancel.load(std::memory_order_relaxed)) break;
        ids[i] = current_identity(*picked[i]);
      }
      handoff.leave();
    });
  });
  handoff.collect();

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

std::optional<FileDigest> digest_file(const FileEntry& entry, DigestMode mode,
                                      const std::optional<FileIdentity>& expected) {
  // Not following a link keeps the read inside what the scan saw; not blocking
  // keeps a FIFO or a device at the path from hanging the finder.
  const Fd fd(::open(c_path(entry.path), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const FileIdentity id = identity_of(st);
  if (!matches_record(st, entry)) return std::nullopt;
  if (expected && id != *expected) return std::nullopt;

  Blake3 hasher;
  uint8_t length_le[8];
  for (int i = 0; i < 8; ++i) length_le[i] = static_cast<uint8_t>(id.length >> (8 * i));
  hasher.update(length_le, sizeof length_le);

  const uint64_t length = id.length;
  switch (mode) {
    case DigestMode::head: {
      const size_t n = static_cast<size_t>(std::min(length, kHeadBytes));
      uint8_t* buf = thread_buffer(kHeadBytes);
      if (!read_exactly(fd.get(), buf, n, 0)) return std::nullopt;
      hasher.update(buf, n);
      break;
    }
    case DigestMode::whole: {
#ifdef POSIX_FADV_SEQUENTIAL
      ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
      uint8_t* buf = thread_buffer(kReadChunk);
      for (uint64_t offset = 0; offset < length;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kReadChunk, length - offset));
        if (!read_exactly(fd.get(), buf, n, offset)) return std::nullopt;
        hasher.update(buf, n);
        offset += n;
      }
      break;
    }
    case DigestMode::sampled: {
      uint8_t* buf = thread_buffer(kSampleWindow);
      const uint64_t starts[3] = {0, length / 2, length > kSampleWindow ? length - kSampleWindow : 0};
      for (uint64_t start : starts) {
        const size_t n = static_cast<size_t>(std::min(kSampleWindow, length - std::min(start, length)));
        if (!read_exactly(fd.get(), buf, n, start)) return std::nullopt;
        hasher.update(buf, n);
      }
      break;
    }
  }

  // Changed while being read, or the path now names another file.
  struct stat after {};
  if (::fstat(fd.get(), &after) != 0 || identity_of(after) != id) return std::nullopt;
  struct stat at_path {};
  if (::lstat(entry.path.c_str(), &at_path) != 0 || at_path.st_dev != id.dev || at_path.st_ino != id.ino)
    return std::nullopt;
  return FileDigest{hasher.digest(), id};
}

namespace {

struct Member {
  const FileEntry* entry;
  FileIdentity id;
};

// Members bucketed by digest, buckets in the order of their first member.
class Buckets {
 public:
  void add(const Digest& d, Member m) {
    const auto [it, fresh] = index_.emplace(d, buckets_.size());
    if (fresh) buckets_.emplace_back();
    buckets_[it->second].push_back(m);
  }
  std::vector<std::vector<Member>>& all() { return buckets_; }

 private:
  struct DigestHash {
    size_t operator()(const Digest& d) const {
      size_t h;
      std::memcpy(&h, d.data(), sizeof h);
      return h;
    }
  };
  std::unordered_map<Digest, size_t, DigestHash> index_;
  std::vector<std::vector<Member>> buckets_;
};

std::vector<FileEntry> copies(const std::vector<Member>& members) {
  std::vector<FileEntry> out;
  out.reserve(members.size());
  for (const Member& m : members) out.push_back(*m.entry);
  return out;
}

// Large files matched on their samples are confirmed on their whole content,
// each file read start to end by one thread, the files of a bucket in parallel.
void confirm_whole(const std::vector<Member>& sampled, ScanProgress& progress,
                   std::vector<std::vector<FileEntry>>& out) {
  std::vector<std::optional<FileDigest>> digests(sampled.size());
  Handoff handoff;
  handoff.publish();
  tbb::task_group tasks;
  for (size_t i = 0; i < sampled.size(); ++i)
    tasks.run([&, i] {
      handoff.enter();
      if (!progress.cancel.load()) digests[i] = digest_file(*sampled[i].entry, DigestMode::whole, sampled[i].id);
      handoff.leave();
    });
  tasks.wait();
  handoff.collect();
  if (progress.cancel.load()) return;  // unconfirmed copies are never proposed
  Buckets whole;
  for (size_t i = 0; i < sampled.size(); ++i)
    if (digests[i]) whole.add(digests[i]->digest, sampled[i]);
  for (auto& b : whole.all())
    if (b.size() >= 2) out.push_back(copies(b));
}

std::vector<std::vector<FileEntry>> hash_size_group(const SizeGroup& group, ScanProgress& progress) {
  std::vector<std::vector<FileEntry>> out;
  if (progress.cancel.load()) return out;
  progress.dup_done.fetch_add(group.members.size());

  // Head tier.
  Buckets heads;
  for (const DuplicateCandidate& c : group.members) {
    const auto d = digest_file(*c.entry, DigestMode::head, c.id);
    if (d) heads.add(d->digest, Member{c.entry, c.id});
  }

  // Content tier, per head bucket.
  bool cancelled = false;
  for (auto& bucket : heads.all()) {
    if (bucket.size() < 2) continue;
    const uint64_t length = group.length;
    Buckets content;
    if (length <= kHeadBytes) {
      // The head digest already covers the whole content.
      for (const Member& m : bucket) content.add(Digest{}, m);
    } else {
      const DigestMode mode = length <= kWholeContentLimit ? DigestMode::whole : DigestMode::sampled;
      for (const Member& m : bucket) {
        if (progress.cancel.load()) {
          cancelled = true;
          break;
        }
        const auto d = digest_file(*m.entry, mode, m.id);
        if (d) content.add(d->digest, m);
      }
    }
    for (auto& b : content.all()) {
      if (b.size() < 2) continue;
      if (length <= kWholeContentLimit)
        out.push_back(copies(b));
      else if (!cancelled)
        confirm_whole(b, progress, out);
    }
    if (cancelled) break;
  }
  return out;
}

}  // namespace

std::vector<std::vector<FileEntry>> hash_duplicate_groups(const std::vector<SizeGroup>& groups,
                                                          ScanProgress& progress) {
  // The hashing library detects the processor's features on first use, without
  // synchronisation; one digest here does it before the workers start.
  (void)Blake3().digest();
  // The biggest groups start first so that no long group is left for the end.
  std::vector<size_t> order(groups.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return groups[a].length * groups[a].members.size() > groups[b].length * groups[b].members.size();
  });
  std::vector<std::vector<std::vector<FileEntry>>> results(groups.size());
  Handoff handoff;
  handoff.publish();
  process_arena().execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, order.size(), 1),
        [&](const tbb::blocked_range<size_t>& r) {
          handoff.enter();
          for (size_t k = r.begin(); k != r.end(); ++k)
            results[order[k]] = hash_size_group(groups[order[k]], progress);
          handoff.leave();
        },
        tbb::simple_partitioner());
  });
  handoff.collect();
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
