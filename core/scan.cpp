#include "core/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_set>

#include "core/base/paths.hpp"
#include "core/base/system.hpp"
#include "core/base/text.hpp"

namespace sk {

// ===========================================================================
// Folder rules

namespace {

constexpr std::string_view kBundleExtensions[] = {"app",       "logicx",    "bundle",      "fcpbundle",    "xcodeproj",
                                                  "framework", "lrlibrary", "xcworkspace", "musiclibrary", "photoslibrary"};
constexpr std::string_view kCacheNames[] = {".npm",          ".yarn",       ".turbo",      "Caches",      ".cache",
                                            ".pytest_cache", ".parcel-cache", ".pnpm-store", "__pycache__", ".mypy_cache",
                                            ".ruff_cache",   ".sass-cache", "DerivedData"};
constexpr std::string_view kBuildOutputNames[] = {"Pods", "node_modules", ".next", ".nuxt", ".expo", ".gradle", ".svelte-kit"};
constexpr std::string_view kProjectMarkers[] = {".git",          "package.json",     "Cargo.toml",    "go.mod",
                                                "pyproject.toml", "requirements.txt", "composer.json", "pubspec.yaml",
                                                "build.gradle",  "Gemfile",          "wp-config.php", "ProjectSettings"};
constexpr std::string_view kProjectFileExtensions[] = {"sln", "xcodeproj"};
constexpr std::string_view kSkipPrefixes[] = {"/System", "/private/var/vm", "/Volumes", "/dev", "/proc", "/sys", "/cores"};
constexpr std::string_view kSkipSuffixes[] = {"Library/Developer/CoreDevice",
                                              "Library/Mobile Documents",
                                              "Library/CloudStorage",
                                              "Library/Mail",
                                              "Library/Messages",
                                              "Library/Keychains",
                                              "Library/Application Support/Google/Chrome",
                                              ".Trash",
                                              ".claude/projects",
                                              ".ssh",
                                              ".gnupg"};

template <size_t N>
bool in_table(const std::string_view (&table)[N], std::string_view s) {
  return std::find(std::begin(table), std::end(table), s) != std::end(table);
}

// The text after the name's last dot, unless that dot is the first character.
std::optional<std::string_view> extension_of(std::string_view name) {
  if (name == "..") return std::nullopt;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Full Unicode lower-casing, with a quick path for plain ASCII.
std::string lower_extension(std::string_view ext) {
  for (const char c : ext)
    if (static_cast<unsigned char>(c) >= 0x80) return unicode_lower(ext);
  return ascii_lower(ext);
}

bool has_project_extension(std::string_view name) {
  const auto ext = extension_of(name);
  if (!ext || ext->size() < 3 || ext->size() > 9 * 4) return false;
  return in_table(kProjectFileExtensions, lower_extension(*ext));
}

bool stat_path(const std::string& path, struct stat& st, bool follow) {
  if (path.find('\0') != std::string::npos) return false;
  return (follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0;
}

std::vector<std::string_view> split_plain(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  for (;;) {
    const size_t j = s.find('/', i);
    parts.push_back(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return parts;
}

struct SkipTables {
  std::vector<std::vector<std::string_view>> prefixes, suffixes;
  SkipTables() {
    for (std::string_view p : kSkipPrefixes) prefixes.push_back(path_components(p));
    for (std::string_view s : kSkipSuffixes) suffixes.push_back(split_plain(s));
  }
};

const SkipTables& skip_tables() {
  static const SkipTables tables;
  return tables;
}

}  // namespace

std::optional<DirKind> dir_kind_by_name(std::string_view path) {
  const std::string_view name = path_file_name(path);
  if (name.empty()) return std::nullopt;
  if (const auto ext = extension_of(name); ext && in_table(kBundleExtensions, lower_extension(*ext)))
    return DirKind::bundle;
  if (in_table(kCacheNames, name)) return DirKind::cache;
  if (name != "target" && in_table(kBuildOutputNames, name)) return DirKind::build_output;
  if (name == "target") {
    struct stat st;
    if (stat_path(path_join(path_parent(path), "Cargo.toml"), st, true) && S_ISREG(st.st_mode))
      return DirKind::build_output;
  }
  return std::nullopt;
}

std::optional<DirKind> dir_kind(std::string_view path) {
  if (const auto kind = dir_kind_by_name(path)) return kind;
  struct stat st;
  for (std::string_view marker : kProjectMarkers)
    if (stat_path(path_join(path, marker), st, true)) return DirKind::code_project;
  const std::string folder(path);
  if (folder.find('\0') != std::string::npos) return std::nullopt;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  bool found = false;
  while (const dirent* d = ::readdir(dir)) {
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    if (has_project_extension(name)) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  if (found) return DirKind::code_project;
  return std::nullopt;
}

namespace {

// Bit i set: the path lies at or below prefix row i.
uint32_t matching_prefixes(const std::vector<std::string_view>& c) {
  uint32_t bits = 0;
  const SkipTables& t = skip_tables();
  for (size_t r = 0; r < t.prefixes.size(); ++r) {
    const auto& q = t.prefixes[r];
    if (c.size() < q.size()) continue;
    bool all = true;
    for (size_t i = 0; i < q.size() && all; ++i) all = ascii_iequal(c[i], q[i]);
    if (all) bits |= 1u << r;
  }
  return bits;
}

bool is_skipped_except(std::string_view path, uint32_t ignored_prefixes) {
  const auto c = path_components(path);
  const SkipTables& t = skip_tables();
  if ((matching_prefixes(c) & ~ignored_prefixes) != 0) return true;
  for (const auto& s : t.suffixes) {
    if (c.size() < s.size()) continue;
    if (std::equal(s.begin(), s.end(), c.end() - static_cast<std::ptrdiff_t>(s.size()))) return true;
  }
  return false;
}

}  // namespace

bool is_skipped(std::string_view path) { return is_skipped_except(path, 0); }

SkipRules::SkipRules(std::string_view root, const std::vector<std::string>& never_walked)
    : ignored_prefixes_(matching_prefixes(path_components(root))) {
  for (const std::string& p : never_walked)
    if (!path_starts_with(root, p)) extra_.push_back(p);
}

bool SkipRules::skips(std::string_view path) const {
  if (is_skipped_except(path, ignored_prefixes_)) return true;
  for (const std::string& p : extra_)
    if (path_starts_with(path, p)) return true;
  return false;
}

// ===========================================================================
// The parallel directory walker

void set_file_facts(WalkEntry& e, const struct stat& st) {
  e.has_facts = true;
  e.size = static_cast<uint64_t>(st.st_blocks) * 512;
  const bool valid_time = st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec < 1000000000;
  e.modified = valid_time ? unix_seconds(st.st_mtim) : 0;
  e.dev = static_cast<uint64_t>(st.st_dev);
  e.ino = static_cast<uint64_t>(st.st_ino);
  e.shared_inode = st.st_nlink > 1;
}

tbb::task_arena& process_arena() {
  static tbb::task_arena arena;
  return arena;
}

namespace {

EntryType type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::file;
  if (S_ISDIR(mode)) return EntryType::folder;
  if (S_ISLNK(mode)) return EntryType::link;
  return EntryType::other;
}

EntryType type_of_dirent(unsigned char t) {
  switch (t) {
    case DT_REG: return EntryType::file;
    case DT_DIR: return EntryType::folder;
    case DT_LNK: return EntryType::link;
    case DT_UNKNOWN: return EntryType::unknown;
    default: return EntryType::other;
  }
}

bool dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

// Reads every entry of an open folder; answers 0 or the errno of a failure.
int list_folder(int fd, std::vector<WalkEntry>& out, const DirRead& dir) {
#ifdef __linux__
  struct Dirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
  };
  thread_local std::vector<char> buffer(size_t{64} << 10);
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (long off = 0; off < n;) {
      const auto* d = reinterpret_cast<const Dirent64*>(buffer.data() + off);
      off += d->d_reclen;
      if (dot_or_dotdot(d->d_name)) continue;
      WalkEntry& e = out.emplace_back();
      e.name = d->d_name;
      e.type = type_of_dirent(d->d_type);
    }
    if (dir.halted()) return 0;
  }
#else
  const int copy = ::dup(fd);
  if (copy < 0) return errno;
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) {
    const int err = errno;
    ::close(copy);
    return err;
  }
  errno = 0;
  size_t count = 0;
  while (const dirent* ent = ::readdir(d)) {
    if (!dot_or_dotdot(ent->d_name)) {
      WalkEntry& e = out.emplace_back();
      e.name = ent->d_name;
      e.type = type_of_dirent(ent->d_type);
    }
    if ((++count & 1023) == 0 && dir.halted()) break;
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  return err;
#endif
}

// A lock for the walk's short critical sections: it spins briefly, then yields,
// so handing a folder between threads rarely costs a sleep and a wake-up.
class SpinLock {
 public:
  void lock() {
    for (unsigned spins = 0;; ++spins) {
      if (!flag_.load(std::memory_order_relaxed) && !flag_.exchange(true, std::memory_order_acquire)) return;
      if (spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      } else {
        std::this_thread::yield();
      }
    }
  }
  bool try_lock() { return !flag_.load(std::memory_order_relaxed) && !flag_.exchange(true, std::memory_order_acquire); }
  void unlock() { flag_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> flag_{false};
};

// Parent folders kept open so their subfolders are opened relative to them
// (one path component to look up, no link swapped in higher up); beyond this
// many, subfolders are opened by their full path.
constexpr int64_t kHeldFoldersMax = 64;

struct Node {
  std::string path;
  std::string name;   // the entry name within the parent
  std::string key;    // depth-first order: the parent's key, then the entry index in 4 big-endian bytes
  Node* parent = nullptr;
  bool is_root = false;
  bool started = false;  // under Shared::lock
  std::atomic<bool> done{false};
  // This folder's descriptor while subfolders still have to be opened from it.
  int held_fd = -1;
  std::atomic<size_t> kids_to_open{0};
  DirRead read;
  std::vector<WalkEntry> entries;
  std::vector<std::unique_ptr<Node>> kids;
  ~Node() {
    if (held_fd >= 0) ::close(held_fd);
  }
};

struct LaterFirst {
  bool operator()(const Node* a, const Node* b) const { return a->key > b->key; }
};

// The walk's state shared by the calling thread and the workers. The workers
// always read the pending folders the caller will need first, so the caller is
// fed in order while the pool runs ahead within the read-ahead bound.
struct Shared : std::enable_shared_from_this<Shared> {
  SpinLock lock;
  std::condition_variable_any wake;
  std::priority_queue<Node*, std::vector<Node*>, LaterFirst> pending;
  Node* waiting = nullptr;  // the folder the caller waits for, read whatever the bound
  bool caller_sleeps = false;
  size_t runners = 0;  // runner tasks enqueued and not yet ended
  size_t reading = 0;  // folders being read right now
  std::atomic<bool> stopping{false};
  std::atomic<int64_t> buffered{0};  // entries read and not yet handed out
  std::atomic<int64_t> held{0};      // descriptors kept open for subfolders
  std::atomic<uint64_t> folders_read{0};

  size_t threads = 1;
  int64_t read_ahead = 0;
  bool one_device = false;
  uint64_t root_dev = 0;
  const std::atomic<bool>* cancel = nullptr;
  DirCallback callback;
  tbb::task_arena* arena = nullptr;
  std::unique_ptr<Node> root;
  // Folders the caller is done with, freed by the workers: the caller's thread
  // is the walk's narrowest part, and freeing memory another thread allocated
  // is slow.
  std::vector<std::unique_ptr<Node>> trash;

  bool cancelled() const { return cancel != nullptr && cancel->load(); }
  bool may_take() const { return !pending.empty() && (pending.top() == waiting || buffered.load() < read_ahead); }

  // Under the lock: the next folder a runner may read, or null.
  Node* take() {
    if (stopping.load() || !may_take()) return nullptr;
    Node* top = pending.top();
    pending.pop();
    top->started = true;
    ++reading;
    return top;
  }

  // Under the lock: enqueue runners while there is work they may take.
  void spawn() {
    if (stopping.load() || !may_take()) return;
    const size_t want = std::min(threads, pending.size() + reading);
    while (runners < want) {
      ++runners;
      arena->enqueue([ticket = Ticket(new std::shared_ptr<Shared>(shared_from_this()))] {
        const std::unique_ptr<std::shared_ptr<Shared>> self(ticket.take());
        (*self)->run();
      });
    }
  }

  // Hands the walk's state to a runner task through an atomic, so the hand-over
  // is visible as such to race checkers (the pool's own queues are not).
  struct Ticket {
    explicit Ticket(std::shared_ptr<Shared>* s) { p.store(s, std::memory_order_release); }
    Ticket(const Ticket& o) { p.store(o.p.load(std::memory_order_acquire), std::memory_order_release); }
    std::shared_ptr<Shared>* take() const { return p.load(std::memory_order_acquire); }
    std::atomic<std::shared_ptr<Shared>*> p{nullptr};
  };

  void run() {
    std::unique_lock guard(lock);
    while (Node* n = take()) {
      guard.unlock();
      read_node(*n);
      guard.lock();
      --reading;
      buffered += static_cast<int64_t>(n->entries.size());
      for (auto& k : n->kids) pending.push(k.get());
      n->done.store(true, std::memory_order_release);
      if (caller_sleeps && (n == waiting || stopping.load())) wake.notify_all();
      spawn();
      if (!trash.empty()) {
        std::vector<std::unique_ptr<Node>> dead;
        dead.swap(trash);
        guard.unlock();
        dead.clear();
        guard.lock();
      }
    }
    --runners;
    if (caller_sleeps) wake.notify_all();
  }

  // Opens a folder: relative to its parent while the parent is held open. When
  // the process is out of descriptors for a moment, it tries again briefly
  // rather than count the folder as empty.
  int open_folder(Node& n) {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    Node* p = n.parent;
    int fd = -1;
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (n.is_root)
        fd = ::open(n.path.c_str(), flags);
      else if (p->held_fd >= 0)
        fd = ::openat(p->held_fd, n.name.c_str(), flags | O_NOFOLLOW);
      else
        fd = ::open(n.path.c_str(), flags | O_NOFOLLOW);
      if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || stopping.load()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (n.is_root) return fd;
    Node& parent = *p;
    const int err = errno;
    if (parent.kids_to_open.fetch_sub(1) == 1 && parent.held_fd >= 0) {
      ::close(parent.held_fd);
      parent.held_fd = -1;
      held -= 1;
    }
    errno = err;
    return fd;
  }

  void read_node(Node& n) {
    n.read.stopping = &stopping;
    n.read.cancel = cancel;
    const int fd = open_folder(n);
    if (fd < 0) {
      n.read.error = errno;
      return;
    }
    if (n.read.halted()) {
      ::close(fd);
      return;
    }
    folders_read.fetch_add(1, std::memory_order_relaxed);
    struct stat st;
    if (::fstat(fd, &st) == 0) {
      n.read.dev = static_cast<uint64_t>(st.st_dev);
      if (one_device && !n.is_root && n.read.dev != root_dev) {
        n.read.other_device = true;
        ::close(fd);
        return;
      }
    }
    if (const int err = list_folder(fd, n.entries, n.read); err != 0) {
      n.read.error = err;
      n.entries.clear();
      ::close(fd);
      return;
    }
    // A listing that does not report types (some file systems) gets them from
    // the entry's status, which also gives a regular file its facts.
    for (WalkEntry& e : n.entries) {
      if (e.type != EntryType::unknown) continue;
      if (::fstatat(fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        e.dropped = true;
        continue;
      }
      e.type = type_of_mode(st.st_mode);
      if (e.type == EntryType::file) set_file_facts(e, st);
    }
    if (callback && !n.read.halted()) callback(fd, n.path, n.read, n.entries);
    if (n.read.halted()) {
      ::close(fd);
      return;
    }
    for (size_t i = 0; i < n.entries.size(); ++i) {
      WalkEntry& e = n.entries[i];
      if (e.type != EntryType::folder || e.no_read || e.dropped) continue;
      auto kid = std::make_unique<Node>();
      kid->path = path_join(n.path, e.name);
      kid->name = e.name;
      kid->parent = &n;
      kid->key.reserve(n.key.size() + 4);
      kid->key = n.key;
      for (int shift = 24; shift >= 0; shift -= 8) kid->key.push_back(static_cast<char>((i >> shift) & 0xff));
      e.kid = static_cast<uint32_t>(n.kids.size());
      n.kids.push_back(std::move(kid));
    }
    n.kids_to_open.store(n.kids.size());
    if (!n.kids.empty() && held.load() < kHeldFoldersMax) {
      held += 1;
      n.held_fd = fd;
    } else {
      ::close(fd);
    }
  }

  // On the calling thread: waits until `n` has been read. False when the walk
  // was cancelled meanwhile, or when the pool did not start it before `deadline`.
  bool await(Node* n, std::optional<std::chrono::steady_clock::time_point> deadline) {
    // Most waits are short: spin first, sleep only when the folder is slow.
    for (int i = 0; i < 256; ++i) {
      if (n->done.load(std::memory_order_acquire)) {
        if (i > 0) {
          std::lock_guard guard(lock);
          waiting = nullptr;
        }
        return true;
      }
      if (i == 0) {
        std::lock_guard guard(lock);
        waiting = n;
        spawn();
      }
      std::this_thread::yield();
    }
    std::unique_lock guard(lock);
    waiting = n;
    spawn();
    bool ok = true;
    while (!n->done.load(std::memory_order_acquire)) {
      if (cancelled() || (deadline && !n->started && std::chrono::steady_clock::now() >= *deadline)) {
        ok = false;
        break;
      }
      caller_sleeps = true;
      wake.wait_for(guard, std::chrono::milliseconds(10));
      caller_sleeps = false;
    }
    waiting = nullptr;
    return ok;
  }

  // Hands `count` entries back to the read-ahead bound, and finished folders to
  // the workers to free.
  void release(int64_t count, std::vector<std::unique_ptr<Node>>& done_with) {
    buffered -= count;
    std::lock_guard guard(lock);
    if (trash.empty())
      trash.swap(done_with);
    else
      for (auto& n : done_with) trash.push_back(std::move(n));
    done_with.clear();
    spawn();
  }

  // Ends the walk: nothing more is taken; waits for the folders being read, and
  // with `all_runners` for every runner task, so none outlives the caller's data.
  void finish(bool all_runners) {
    std::unique_lock guard(lock);
    stopping = true;
    while (!pending.empty()) pending.pop();
    while (reading != 0 || (all_runners && runners != 0)) {
      caller_sleeps = true;
      wake.wait_for(guard, std::chrono::milliseconds(5));
      caller_sleeps = false;
    }
  }
};

}  // namespace

WalkStats walk_tree(const std::string& root, const WalkOptions& options,
                    const std::function<bool(const WalkItem&)>& visit) {
  struct stat st;
  if (!stat_path(root, st, true)) return {};
  if (!S_ISDIR(st.st_mode)) {
    // A root that is not a folder is handed out alone.
    WalkEntry e;
    e.name = root;
    e.type = type_of_mode(st.st_mode);
    if (e.type == EntryType::file) set_file_facts(e, st);
    const std::string none;
    visit(WalkItem{none, e, 0, nullptr, nullptr});
    return {};
  }

  auto s = std::make_shared<Shared>();
  // One thread per logical processor: the calling thread takes one, the pool's
  // workers the others.
  const int processors = tbb::info::default_concurrency();
  s->threads = static_cast<size_t>(std::max(1, processors - 1));
  s->read_ahead = static_cast<int64_t>(std::max<size_t>(1, options.read_ahead));
  s->one_device = options.one_device;
  s->root_dev = static_cast<uint64_t>(st.st_dev);
  s->cancel = options.cancel;
  s->callback = options.callback;
  std::unique_ptr<tbb::task_arena> own;
  if (options.own_pool) {
    own = std::make_unique<tbb::task_arena>(static_cast<int>(s->threads), 0);
    s->arena = own.get();
  } else {
    s->arena = &process_arena();
  }
  s->root = std::make_unique<Node>();
  Node* root_node = s->root.get();
  root_node->path = root;
  root_node->is_root = true;
  {
    std::lock_guard guard(s->lock);
    s->pending.push(root_node);
    s->spawn();
  }

  std::optional<std::chrono::steady_clock::time_point> start_deadline;
  if (!options.own_pool && options.start_wait.count() > 0)
    start_deadline = std::chrono::steady_clock::now() + options.start_wait;

  // However the walk ends (an exception from `visit` too), no worker may go on
  // using the caller's callback.
  struct Finish {
    Shared& s;
    bool all_runners;
    bool done = false;
    void now() {
      if (!done) s.finish(all_runners);
      done = true;
    }
    ~Finish() { now(); }
  } finish{*s, options.own_pool};

  struct Frame {
    Node* node;
    size_t next;
    size_t depth;
  };
  std::vector<Frame> stack;
  const std::string no_parent;
  int64_t unreleased = 0;
  std::vector<std::unique_ptr<Node>> done_with;
  const int64_t release_batch = std::clamp<int64_t>(s->read_ahead / 8, 1, 1024);

  if (s->await(root_node, start_deadline) && root_node->read.error == 0) {
    WalkEntry root_entry;
    root_entry.name = root;
    root_entry.type = EntryType::folder;
    if (visit(WalkItem{no_parent, root_entry, 0, &root_node->path, &root_node->read}))
      stack.push_back({root_node, 0, 0});
  } else if (!s->cancelled() && root_node->done.load()) {
    // The root could not be listed: its entry still comes out, with nothing below.
    WalkEntry root_entry;
    root_entry.name = root;
    root_entry.type = EntryType::folder;
    visit(WalkItem{no_parent, root_entry, 0, &root_node->path, &root_node->read});
  }

  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.node->entries.size()) {
      stack.pop_back();
      if (!stack.empty()) {
        Frame& parent = stack.back();
        done_with.push_back(std::move(parent.node->kids[parent.node->entries[parent.next - 1].kid]));
      }
      continue;
    }
    WalkEntry& e = f.node->entries[f.next++];
    if (++unreleased == release_batch) {
      s->release(unreleased, done_with);
      unreleased = 0;
    }
    if (e.dropped) continue;
    Node* kid = e.kid != UINT32_MAX ? f.node->kids[e.kid].get() : nullptr;
    if (kid != nullptr && !s->await(kid, std::nullopt)) break;
    const size_t depth = f.depth + 1;
    if (!visit(WalkItem{f.node->path, e, depth, kid ? &kid->path : nullptr, kid ? &kid->read : nullptr})) break;
    if (kid != nullptr) stack.push_back({kid, 0, depth});
  }

  finish.now();
  return WalkStats{s->folders_read.load()};
}

// ===========================================================================
// The scan walk

namespace {

constexpr uint32_t kShowsProject = 1;

// A listed entry that makes its folder a code project.
bool shows_project(int dirfd, const WalkEntry& e) {
  if (e.dropped) return false;
  if (in_table(kProjectMarkers, e.name)) {
    if (e.type != EntryType::link) return true;
    struct stat st;  // a link counts only when it leads somewhere
    return ::fstatat(dirfd, e.name.c_str(), &st, 0) == 0;
  }
  return has_project_extension(e.name);
}

struct PairHash {
  size_t operator()(const std::pair<uint64_t, uint64_t>& p) const {
    return std::hash<uint64_t>()(p.first * 0x9e3779b97f4a7c15ULL ^ p.second);
  }
};

// The first sighting of each multiply-linked file counts; later ones do not.
class LinkSet {
 public:
  bool first_sighting(const WalkEntry& e) {
    if (!e.shared_inode) return true;
    return seen_.insert({e.dev, e.ino}).second;
  }

 private:
  std::unordered_set<std::pair<uint64_t, uint64_t>, PairHash> seen_;
};

// A folder one or two levels below the root, with its row once it holds a file.
struct TopSlot {
  std::string path;
  bool valid = false;
  uint8_t depth = 1;
  long row = -1;
};

template <class T>
void stable_by_size(std::vector<T>& list) {
  const auto larger = [](const T& a, const T& b) { return a.size > b.size; };
  if (list.size() <= 20) {
    for (size_t i = 1; i < list.size(); ++i) {
      T item = std::move(list[i]);
      size_t j = i;
      for (; j > 0 && larger(item, list[j - 1]); --j) list[j] = std::move(list[j - 1]);
      list[j] = std::move(item);
    }
  } else {
    std::stable_sort(list.begin(), list.end(), larger);
  }
}

uint64_t millis_since(std::chrono::system_clock::time_point start) {
  const auto d = std::chrono::system_clock::now() - start;
  if (d.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

void by_size_desc(std::vector<DirEntry>& list) { stable_by_size(list); }
void by_size_desc(std::vector<FolderSize>& list) { stable_by_size(list); }

void close_dir(ScanProgress& progress, const DirEntry& dir) {
  if (dir.kind == DirKind::cache)
    progress.cache_bytes += dir.size;
  else if (dir.kind == DirKind::build_output)
    progress.build_bytes += dir.size;
  else
    return;
  // A path that cannot travel as text is counted but not announced.
  if (dir.size >= 1000000 && is_valid_utf8(dir.path)) progress.add_found({dir.path, dir.kind, dir.size, dir.files});
}

Scan scan_folder(const std::string& root, ScanProgress& progress, const ScanOptions& options) {
  const auto start = std::chrono::system_clock::now();
  Scan scan;
  scan.root = root;

  struct Open {
    size_t depth;
    size_t index;
  };
  std::vector<Open> open_specials;
  std::vector<TopSlot> top_slots(3);
  std::vector<bool> valid_at{is_valid_utf8(root)};
  LinkSet links;

  WalkOptions walk;
  walk.own_pool = true;
  walk.cancel = &progress.cancel;
  walk.read_ahead = options.read_ahead;
  walk.one_device = true;
  const SkipRules skip(root, options.never_walked);
  walk.callback = [&skip](int fd, const std::string& path, DirRead& dir, std::vector<WalkEntry>& entries) {
    bool project = false;
    size_t n = 0;
    for (WalkEntry& e : entries) {
      if ((++n & 255) == 0 && dir.halted()) return;
      if (e.type == EntryType::file && !e.has_facts) {
        struct stat st;
        if (::fstatat(fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) set_file_facts(e, st);
      } else if (e.type == EntryType::folder) {
        const std::string child = path_join(path, e.name);
        if (skip.skips(child)) e.no_read = true;
      }
      if (!project) project = shows_project(fd, e);
    }
    if (project) dir.flags |= kShowsProject;
  };

  const auto close_to_depth = [&](size_t depth) {
    while (!open_specials.empty() && open_specials.back().depth >= depth) {
      close_dir(progress, scan.dirs[open_specials.back().index]);
      open_specials.pop_back();
    }
  };

  walk_tree(root, walk, [&](const WalkItem& item) {
    if (progress.cancel.load()) return false;
    const WalkEntry& e = item.entry;
    // Depth-first order: an entry lies inside an open special folder exactly
    // when that folder is deeper up its own chain of parents.
    close_to_depth(item.depth);
    if (item.depth == 0) return true;  // the root is never a special folder

    const bool valid = valid_at[item.depth - 1] && is_valid_utf8(e.name);
    if (e.type == EntryType::folder) {
      const std::string path = item.path ? *item.path : path_join(item.parent, e.name);
      if (valid_at.size() <= item.depth) valid_at.resize(item.depth + 1);
      valid_at[item.depth] = valid;
      if (item.depth <= 2) top_slots[item.depth] = TopSlot{path, valid, static_cast<uint8_t>(item.depth), -1};

      std::optional<DirKind> kind;
      const std::optional<DirKind> enclosing =
          open_specials.empty() ? std::nullopt : std::optional(scan.dirs[open_specials.back().index].kind);
      if (enclosing == DirKind::code_project) {
        kind = dir_kind_by_name(path);
      } else if (!enclosing) {
        kind = dir_kind_by_name(path);
        if (!kind) {
          if (item.read != nullptr && item.read->read()) {
            if (item.read->flags & kShowsProject) kind = DirKind::code_project;
          } else if (item.read != nullptr) {
            // Not listed here (unreadable, or on another device): the rules look themselves.
            kind = dir_kind(path);
          }
          // A skipped folder is judged by its name alone: nothing inside it is looked at.
        }
      }
      if (kind) {
        scan.dirs.push_back(DirEntry{path, 0, 0, *kind});
        open_specials.push_back({item.depth, scan.dirs.size() - 1});
      }
      return true;
    }

    if (e.type != EntryType::file || !e.has_facts) return true;
    if (!links.first_sighting(e)) return true;
    progress.files += 1;
    progress.bytes += e.size;
    scan.total_files += 1;
    scan.total_bytes += e.size;
    for (size_t d = 1; d <= 2 && d < item.depth; ++d) {
      TopSlot& slot = top_slots[d];
      if (!slot.valid) continue;
      if (slot.row < 0) {
        slot.row = static_cast<long>(scan.tops.size());
        scan.tops.push_back(FolderSize{slot.path, slot.depth, 0, 0});
      }
      FolderSize& row = scan.tops[static_cast<size_t>(slot.row)];
      row.size += e.size;
      row.files += 1;
    }
    if (!open_specials.empty()) {
      for (const Open& o : open_specials) {
        scan.dirs[o.index].size += e.size;
        scan.dirs[o.index].files += 1;
      }
    } else if (valid) {
      scan.files.push_back(FileEntry{path_join(item.parent, e.name), e.size, e.modified});
    }
    return true;
  });

  close_to_depth(0);
  std::erase_if(scan.dirs, [](const DirEntry& d) { return !is_valid_utf8(d.path); });
  by_size_desc(scan.dirs);
  by_size_desc(scan.tops);
  scan.finished = now_unix();
  scan.millis = millis_since(start);
  return scan;
}

// ===========================================================================
// The drill-down walk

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
  walk.callback = [&skip](int fd, const std::string& path, DirRead& dir, std::vector<WalkEntry>& entries) {
    size_t n = 0;
    for (WalkEntry& e : entries) {
      if ((++n & 255) == 0 && dir.halted()) return;
      if (e.type == EntryType::file && !e.has_facts) {
        struct stat s;
        if (::fstatat(fd, e.name.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(s.st_mode)) set_file_facts(e, s);
      } else if (e.type == EntryType::folder) {
        const std::string child = path_join(path, e.name);
        if (skip.skips(child)) e.dropped = true;
      }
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
    if (!links.first_sighting(e) || !child.valid) return true;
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
