#include "core/analyze.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

#include "core/base/hash.hpp"
#include "core/base/paths.hpp"
#include "core/base/system.hpp"
#include "core/base/text.hpp"
#include "core/scan.hpp"

namespace sk {
namespace {

// The components of a path one at a time, by the same rules as path_components
// (the root as "/", a leading "." kept, every other "." and every empty
// component dropped), without allocating: these run once per file of a scan.
class Components {
 public:
  explicit Components(std::string_view path) : p_(path), root_(!path.empty() && path[0] == '/') {}
  bool next(std::string_view& out) {
    if (root_) {
      root_ = false;
      first_ = false;
      while (i_ < p_.size() && p_[i_] == '/') ++i_;
      out = p_.substr(0, 1);
      return true;
    }
    while (i_ < p_.size()) {
      size_t j = p_.find('/', i_);
      if (j == std::string_view::npos) j = p_.size();
      const std::string_view part = p_.substr(i_, j - i_);
      i_ = j;
      while (i_ < p_.size() && p_[i_] == '/') ++i_;
      if (part.empty()) continue;
      const bool keep = !(part == "." && !first_);
      first_ = false;
      if (keep) {
        out = part;
        return true;
      }
    }
    return false;
  }

 private:
  std::string_view p_;
  size_t i_ = 0;
  bool root_;
  bool first_ = true;
};

// Moves `path` past the components of `root`; false when it does not lie under it.
bool skip_root(Components& path, std::string_view root) {
  Components r(root);
  std::string_view a, b;
  while (r.next(a))
    if (!path.next(b) || a != b) return false;
  return true;
}

// The last component when it is a plain name (as path_file_name).
std::string_view last_name(std::string_view path) {
  Components c(path);
  std::string_view part, last;
  while (c.next(part)) last = part;
  if (last == "/" || last == "." || last == "..") return {};
  return last;
}

std::string name_text(std::string_view path) { return lossy_utf8(last_name(path)); }

bool lower_starts_with_generic(std::string_view lower) {
  for (std::string_view g : kGenericFolderNames)
    if (lower.starts_with(g)) return true;
  return false;
}

// ---- Reading files for the duplicate finder ----

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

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

// ---- Rules on single files and folders ----

bool is_generic_folder_name(std::string_view name) {
  for (unsigned char c : name)
    if (c >= 0x80) return lower_starts_with_generic(unicode_lower(name));
  return lower_starts_with_generic(ascii_lower(name));
}

namespace {
// The name needs no copy unless it must be made valid text first.
const char* junk_reason_of_path(std::string_view path) {
  const std::string_view name = last_name(path);
  return is_valid_utf8(name) ? junk_reason(name) : junk_reason(lossy_utf8(name));
}
}  // namespace

const char* junk_reason(std::string_view name) {
  if (name == ".DS_Store") return "Finder view settings, recreated automatically";
  if (name == "Thumbs.db" || name == "desktop.ini") return "Windows thumbnail cache";
  if (name.starts_with("._")) return "macOS resource-fork leftover";
  if (name.ends_with(".tmp") || name.ends_with(".crdownload") || name.ends_with(".part"))
    return "Unfinished or temporary download";
  return nullptr;
}

DeleteItem dir_item(const DirEntry& entry, std::string_view name, std::string_view group) {
  const char* reason;
  if (entry.kind == DirKind::cache)
    reason = name == "DerivedData" ? "Xcode build cache \xE2\x80\x94 Xcode rebuilds it"
                                   : "Cache \xE2\x80\x94 the app recreates it when needed";
  else
    reason = name == "node_modules" ? "npm packages \xE2\x80\x94 `npm install` brings them back"
                                    : "Build output \xE2\x80\x94 rebuilt on the next build";
  return DeleteItem{entry.path, entry.size, entry.files, std::string(group), reason};
}

bool is_loose_in_root(std::string_view root, std::string_view path) {
  Components c(path);
  if (!skip_root(c, root)) return false;
  // Every component but the last (the folders between root and file).
  std::string_view part, folder;
  bool have = false;
  while (c.next(part)) {
    if (have && !is_generic_folder_name(lossy_utf8(folder))) return false;
    folder = part;
    have = true;
  }
  return true;
}

bool is_sortable_file(std::string_view root, std::string_view path) {
  Components c(path);
  if (!skip_root(c, root)) return false;
  const std::string_view name = last_name(path);
  if (name.size() >= 5 && name.starts_with("Icon\r")) return false;
  if (ascii_iequal(name, "desktop.ini")) return false;
  std::string_view part;
  while (c.next(part))
    if (part.starts_with(".")) return false;
  return true;
}

namespace {
bool sortable_somewhere(const std::vector<std::string>& roots, std::string_view path) {
  for (const std::string& root : roots)
    if (is_loose_in_root(root, path) && is_sortable_file(root, path)) return true;
  return false;
}
}  // namespace

void PathSet::insert(std::string_view path) { keys_.insert(path_key(path)); }
bool PathSet::contains(std::string_view path) const {
  if (keys_.empty()) return false;
  if (path_is_normal(path)) return keys_.find(path) != keys_.end();
  return keys_.count(path_key(path)) != 0;
}

const FileEntry* next_organize_file(const std::vector<FileEntry>& files, const PathSet& junk,
                                    const PathSet& duplicates, const std::vector<std::string>& roots, size_t& pos) {
  while (pos < files.size()) {
    const FileEntry& f = files[pos++];
    if (!is_valid_utf8(f.path)) continue;
    if (junk.contains(f.path) || duplicates.contains(f.path)) continue;
    if (sortable_somewhere(roots, f.path)) return &f;
  }
  return nullptr;
}

// ---- Duplicate finder ----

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
  if (fd.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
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
      if (!read_exactly(fd.fd, buf, n, 0)) return std::nullopt;
      hasher.update(buf, n);
      break;
    }
    case DigestMode::whole: {
#ifdef POSIX_FADV_SEQUENTIAL
      ::posix_fadvise(fd.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
      uint8_t* buf = thread_buffer(kReadChunk);
      for (uint64_t offset = 0; offset < length;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kReadChunk, length - offset));
        if (!read_exactly(fd.fd, buf, n, offset)) return std::nullopt;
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
        if (!read_exactly(fd.fd, buf, n, start)) return std::nullopt;
        hasher.update(buf, n);
      }
      break;
    }
  }

  // Changed while being read, or the path now names another file.
  struct stat after {};
  if (::fstat(fd.fd, &after) != 0 || identity_of(after) != id) return std::nullopt;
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

// ---- The analysis ----

VolumeSpace volume_space(const std::string& path) {
  VolumeSpace v;
  struct statvfs s {};
  if (path.find('\0') != std::string::npos) return v;
  if (::statvfs(path.c_str(), &s) == 0) v.total = static_cast<uint64_t>(s.f_frsize) * s.f_blocks;
  if (::statvfs(path.c_str(), &s) == 0) v.free = static_cast<uint64_t>(s.f_frsize) * s.f_bavail;
  return v;
}

namespace {

struct GroupSpec {
  const char* id;
  const char* title;
  bool optional;
  const char* hint;
};
constexpr GroupSpec kGroups[4] = {
    {"cache", "Caches", false, "Apps rebuild these by themselves."},
    {"duplicate", "Duplicate copies", false, "One copy of each file always stays."},
    {"junk", "Junk files", false, "System leftovers and broken downloads."},
    {"build", "Developer leftovers", true,
     "node_modules, build folders\xE2\x80\xA6 Off by default: projects need a reinstall/rebuild."},
};

// The person's own folders directly in the organize roots, with the scan's files
// counted into them, sorted by path.
std::vector<ExistingFolder> existing_folders(const Scan& scan, const std::vector<std::string>& roots) {
  PathSet special;
  for (const DirEntry& d : scan.dirs) special.insert(d.path);

  std::vector<ExistingFolder> found;
  for (const std::string& root : roots) {
    if (root.find('\0') != std::string::npos) continue;
    DIR* dir = ::opendir(root.c_str());
    if (dir == nullptr) continue;
    while (const dirent* ent = ::readdir(dir)) {
      const std::string_view name = ent->d_name;
      if (name == "." || name == "..") continue;
      // A link is never one of the person's folders: moves into it would leave
      // the root.
      bool is_dir;
      if (ent->d_type == DT_DIR) {
        is_dir = true;
      } else if (ent->d_type == DT_UNKNOWN) {
        struct stat st {};
        is_dir = ::fstatat(::dirfd(dir), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      } else {
        is_dir = false;
      }
      if (!is_dir) continue;
      if (name.starts_with(".")) continue;
      const std::string text = lossy_utf8(name);
      if (lower_starts_with_generic(unicode_lower(text))) continue;
      std::string path = path_join(root, name);
      if (special.contains(path)) continue;
      if (!is_valid_utf8(path)) continue;
      found.push_back(ExistingFolder{text, std::move(path), root, 0, {}});
    }
    ::closedir(dir);
  }

  // Count every file into the first folder, in list order, that holds it.
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < found.size(); ++i) index.emplace(path_key(found[i].path), i);
  if (!found.empty()) {
    std::vector<std::string> root_keys;
    for (const std::string& r : roots) root_keys.push_back(path_key(r));
    std::string key;
    for (const FileEntry& f : scan.files) {
      size_t best = found.size();
      for (size_t k = 0; k < roots.size(); ++k) {
        Components c(f.path);
        std::string_view folder, rest;
        // The file lies below a folder directly in the root.
        if (!skip_root(c, roots[k]) || !c.next(folder) || !c.next(rest)) continue;
        key = root_keys[k];
        if (!key.empty() && key.back() != '/') key.push_back('/');
        key.append(folder);
        const auto it = index.find(key);
        if (it != index.end()) best = std::min(best, it->second);
      }
      if (best == found.size()) continue;
      ExistingFolder& e = found[best];
      e.files += 1;
      if (e.samples.size() < 5) e.samples.push_back(name_text(f.path));
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const ExistingFolder& a, const ExistingFolder& b) { return path_less(a.path, b.path); });
  return found;
}

std::vector<FolderSize> pick_tops(const std::vector<FolderSize>& tops) {
  std::vector<FolderSize> out;
  for (const FolderSize& t : tops) {
    if (out.size() == 30) break;
    if (t.depth == 1 && is_valid_utf8(t.path)) out.push_back(t);
  }
  std::unordered_map<std::string, std::vector<const FolderSize*>> children;
  for (const FolderSize& t : tops)
    if (t.depth == 2 && is_valid_utf8(t.path)) children[path_key(path_parent(t.path))].push_back(&t);
  const size_t first_level = out.size();
  for (size_t i = 0; i < first_level; ++i) {
    const auto it = children.find(path_key(out[i].path));
    if (it == children.end()) continue;
    for (size_t k = 0; k < it->second.size() && k < 12; ++k) out.push_back(*it->second[k]);
  }
  return out;
}

}  // namespace

Analysis analyze_scan(const Scan& scan, const std::vector<std::string>& roots, ScanProgress& progress,
                      std::string_view home, std::vector<FileEntry>* organize_input) {
  Analysis a;
  std::vector<DeleteItem> items[4];  // in the order of kGroups
  enum { kCache, kDuplicate, kJunk, kBuild };

  // 1. Special folders.
  for (const DirEntry& d : scan.dirs) {
    switch (d.kind) {
      case DirKind::cache:
        if (is_valid_utf8(d.path)) items[kCache].push_back(dir_item(d, name_text(d.path), "cache"));
        break;
      case DirKind::build_output:
        if (is_valid_utf8(d.path)) items[kBuild].push_back(dir_item(d, name_text(d.path), "build"));
        break;
      case DirKind::code_project: {
        const std::string parent = path_parent(d.path);
        for (const std::string& r : roots)
          if (path_equal(parent, r)) {
            a.kept_projects += 1;
            break;
          }
        break;
      }
      case DirKind::bundle: break;
    }
  }

  // 2. Junk files.
  PathSet junk;
  for (const FileEntry& f : scan.files) {
    const char* reason = junk_reason_of_path(f.path);
    if (reason == nullptr) continue;
    junk.insert(f.path);
    if (is_valid_utf8(f.path)) items[kJunk].push_back(DeleteItem{f.path, f.size, 1, "junk", reason});
  }

  // 3. Duplicate copies.
  PathSet duplicates;
  {
    const std::vector<SizeGroup> groups = duplicate_candidates(scan.files, scan.root, home, progress);
    std::vector<std::vector<FileEntry>> found = hash_duplicate_groups(groups, progress);
    order_duplicate_groups(found);
    for (const auto& g : found) {
      const std::string reason = "Same as " + name_text(g.front().path) + ", which stays";
      for (size_t i = 1; i < g.size(); ++i) {
        if (!is_valid_utf8(g[i].path)) continue;
        items[kDuplicate].push_back(DeleteItem{g[i].path, g[i].size, 1, "duplicate", reason});
        duplicates.insert(g[i].path);
      }
    }
  }

  // 4. Delete groups.
  for (int k = 0; k < 4; ++k) {
    if (items[k].empty()) continue;
    std::stable_sort(items[k].begin(), items[k].end(),
                     [](const DeleteItem& x, const DeleteItem& y) { return x.size > y.size; });
    DeleteGroup g{kGroups[k].id, kGroups[k].title, kGroups[k].optional, kGroups[k].hint, 0, items[k].size(), {}};
    for (const DeleteItem& i : items[k]) g.bytes += i.size;
    g.items = std::move(items[k]);
    a.delete_bytes += g.bytes;
    a.delete_groups.push_back(std::move(g));
  }

  // 5. Organize input.
  std::vector<const FileEntry*> input;
  for (size_t pos = 0; const FileEntry* f = next_organize_file(scan.files, junk, duplicates, roots, pos);) {
    input.push_back(f);
    a.organize_bytes += f->size;
  }
  a.organize_files = input.size();
  if (organize_input != nullptr) {
    organize_input->clear();
    organize_input->reserve(input.size());
    for (const FileEntry* f : input) organize_input->push_back(*f);
  }

  // 6. Existing folders.
  a.existing = existing_folders(scan, roots);
  a.kept_folders = a.existing.size();

  // 7. Rule styles.
  a.styles = rule_styles(input, roots, a.existing);

  // 8. Roots.
  a.root = scan.root;
  a.organize_roots = roots;

  // 9. Questions.
  a.questions = build_questions(
      scan.files, roots, [&](std::string_view p) { return duplicates.contains(p); }, now_unix());

  // 10. Volume.
  const VolumeSpace v = volume_space(scan.root);
  a.volume_total = v.total;
  a.volume_free = v.free;

  // 11. Tops.
  a.tops = pick_tops(scan.tops);

  // 12. Counts and times of the walk.
  a.scanned_files = scan.total_files;
  a.scanned_bytes = scan.total_bytes;
  a.millis = scan.millis;
  a.scanned_at = scan.finished;
  return a;
}

}  // namespace sk
