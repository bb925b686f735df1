// The parallel folder walk: workers read folders ahead of the calling thread,
// which hands their entries out depth first and in order. In this order:
//   1. The walk's short lock (`SpinLock`), a folder read and its parts
//      (`Node`, `PartWork`).
//   2. The state the caller and the workers share (`Shared`): what a runner
//      takes next, opening and reading a folder and a large folder's parts,
//      the caller's waits, handing read-ahead back and ending the walk.
//   3. The caller's place in the tree (`Frame`), a root's walk started
//      (`start_walk`) and the hand-out (`hand_out`).
//   4. The walk of one root (`walk_tree`).
#include "core/scan/walker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string_view>
#include <thread>

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>

#include "core/base/fileio.hpp"
#include "core/base/paths.hpp"
#include "core/base/pool.hpp"
#include "core/scan/listing.hpp"

namespace sk {
namespace {

using listing::file_facts;
using listing::kPartEntries;
using listing::list_folder;
using listing::Part;
using listing::type_of_mode;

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
  std::string name;  // the entry name within the parent
  std::string key;   // depth-first order: the parent's key, then the entry index in 4 big-endian bytes
  Node* parent = nullptr;
  bool is_root = false;
  bool started = false;  // under Shared::lock
  std::atomic<bool> done{false};
  // This folder's descriptor while subfolders still have to be opened from it.
  int held_fd = -1;
  std::atomic<size_t> kids_to_open{0};
  DirRead read;
  std::vector<Part> parts;  // the entries in listing order
  size_t count = 0;         // entries in all parts
  std::vector<std::unique_ptr<Node>> kids;
  // Parts after the first get their files' status on any worker, through a
  // descriptor of their own (closed by the last part done); a part may be handed
  // out once it is ready.
  int parts_fd = -1;
  std::atomic<size_t> parts_left{0};
  std::unique_ptr<std::atomic<bool>[]> part_ready;
  WalkEntry& entry(size_t i) { return parts[i / kPartEntries][i % kPartEntries]; }
  bool ready(size_t part) const {
    return part == 0 || (part_ready != nullptr && part_ready[part].load(std::memory_order_acquire));
  }
  ~Node() {
    if (held_fd >= 0) ::close(held_fd);
    if (parts_fd >= 0) ::close(parts_fd);
  }
};

// A part of a large folder whose files still need their status.
struct PartWork {
  Node* node;
  size_t part;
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
  std::deque<PartWork> parts;  // taken before folders, whatever the read-ahead
  Node* waiting = nullptr;     // the folder the caller waits for, read whatever the bound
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
    if (stopping.load() || (parts.empty() && !may_take())) return;
    const size_t want = std::min(threads, pending.size() + parts.size() + reading);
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
    for (;;) {
      if (!parts.empty() && !stopping.load()) {
        const PartWork w = parts.front();
        parts.pop_front();
        ++reading;
        guard.unlock();
        read_part(*w.node, w.part);
        guard.lock();
        --reading;
        if (caller_sleeps && (w.node == waiting || stopping.load())) wake.notify_all();
        continue;
      }
      Node* n = take();
      if (n == nullptr) break;
      guard.unlock();
      read_node(*n);
      guard.lock();
      --reading;
      buffered += static_cast<int64_t>(n->count);
      for (auto& k : n->kids) pending.push(k.get());
      if (n->parts_fd >= 0)
        for (size_t p = 1; p < n->parts.size(); ++p) parts.push_back(PartWork{n, p});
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
    if (const int err = list_folder(fd, n.parts, n.read); err != 0) {
      n.read.error = err;
      n.parts.clear();
      ::close(fd);
      return;
    }
    for (const auto& part : n.parts) n.count += part.size();
    // A listing that does not report types (some file systems) gets them from
    // the entry's status, which also gives a regular file its facts.
    for (auto& part : n.parts)
      for (WalkEntry& e : part.entries()) {
        if (e.type != EntryType::unknown) continue;
        if (::fstatat(fd, e.name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          e.dropped = true;
          continue;
        }
        e.type = type_of_mode(st.st_mode);
        if (e.type == EntryType::file) set_file_facts(e, st);
      }
    if (callback)
      for (auto& part : n.parts)
        if (!n.read.halted()) callback(fd, n.path, n.read, part.entries());
    if (n.read.halted()) {
      n.count = 0;  // the walk is ending: nothing of this folder is handed out
      ::close(fd);
      return;
    }
    n.read.entries = n.count;
    for (size_t i = 0; i < n.count; ++i) {
      WalkEntry& e = n.entry(i);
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
    // The first part's files get their status here; those of the other parts on
    // any worker, through a descriptor of their own (here too when none is left).
    if (!n.parts.empty()) file_facts(fd, n.parts[0].entries(), n.read);
    if (n.parts.size() > 1) {
      n.part_ready = std::make_unique<std::atomic<bool>[]>(n.parts.size());
      n.parts_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (n.parts_fd >= 0) {
        n.parts_left.store(n.parts.size() - 1);
      } else {
        for (size_t p = 1; p < n.parts.size(); ++p) {
          file_facts(fd, n.parts[p].entries(), n.read);
          n.part_ready[p].store(true, std::memory_order_release);
        }
      }
    }
    if (!n.kids.empty() && held.load() < kHeldFoldersMax) {
      held += 1;
      n.held_fd = fd;
    } else {
      ::close(fd);
    }
  }

  // The status of the regular files of one part of a large folder.
  void read_part(Node& n, size_t part) {
    if (!n.read.halted()) file_facts(n.parts_fd, n.parts[part].entries(), n.read);
    if (n.parts_left.fetch_sub(1) == 1) {
      ::close(n.parts_fd);
      n.parts_fd = -1;
    }
    n.part_ready[part].store(true, std::memory_order_release);
  }

  // On the calling thread: waits until `ready()` holds, or answers false once
  // `give_up()` does. Most waits are short: it yields first, and sleeps only
  // when the work is slow. `n` is named as what the caller waits for: a
  // runner that finishes it wakes the caller, and a folder so named is read
  // whatever the read-ahead bound. With `name_at_once` (a folder, which may be
  // waiting behind that bound) it is named before the first yield already; a
  // part is handed out whatever the bound, so it is named only before sleeping.
  template <class Ready, class GiveUp>
  bool wait_until(Node* n, bool name_at_once, Ready ready, GiveUp give_up) {
    for (int i = 0; i < 256; ++i) {
      if (ready()) {
        if (name_at_once && i > 0) {
          std::lock_guard guard(lock);
          waiting = nullptr;
        }
        return true;
      }
      if (name_at_once && i == 0) {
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
    while (!ready()) {
      if (give_up()) {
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

  // On the calling thread: waits until part `part` of `n` is ready. False when
  // the walk was cancelled or is ending.
  bool await_part(Node* n, size_t part) {
    return wait_until(
        n, false, [&] { return n->ready(part); },
        [&] { return cancelled() || stopping.load() || n->part_ready == nullptr; });
  }

  // On the calling thread: waits until `n` has been read. False when the walk
  // was cancelled meanwhile, or when the pool did not start it before `deadline`.
  bool await(Node* n, std::optional<std::chrono::steady_clock::time_point> deadline) {
    return wait_until(
        n, true, [&] { return n->done.load(std::memory_order_acquire); },
        [&] { return cancelled() || (deadline && !n->started && std::chrono::steady_clock::now() >= *deadline); });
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
    parts.clear();
    while (reading != 0 || (all_runners && runners != 0)) {
      caller_sleeps = true;
      wake.wait_for(guard, std::chrono::milliseconds(5));
      caller_sleeps = false;
    }
  }
};

// The caller's place in the tree: a folder and the next of its entries to hand out.
struct Frame {
  Node* node;
  size_t next;
  size_t depth;
};

// The walk's shared state for a root folder, its pool chosen and the root
// handed to it.
std::shared_ptr<Shared> start_walk(const std::string& root, const struct stat& st, const WalkOptions& options,
                                   std::unique_ptr<tbb::task_arena>& own) {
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
  if (options.own_pool) {
    own = std::make_unique<tbb::task_arena>(static_cast<int>(s->threads), 0);
    s->arena = own.get();
  } else {
    s->arena = &process_arena();
  }
  s->root = std::make_unique<Node>();
  s->root->path = root;
  s->root->is_root = true;
  {
    std::lock_guard guard(s->lock);
    s->pending.push(s->root.get());
    s->spawn();
  }
  return s;
}

// Hands out the entries below the folders on `stack`, depth first, until
// `visit` says stop or the walk ends; folders left behind go to `done_with`.
void hand_out(Shared& s, std::vector<Frame>& stack, std::vector<std::unique_ptr<Node>>& done_with,
              const std::function<bool(const WalkItem&)>& visit) {
  int64_t unreleased = 0;
  const int64_t release_batch = std::clamp<int64_t>(s.read_ahead / 8, 1, 1024);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.node->count) {
      stack.pop_back();
      if (!stack.empty()) {
        Frame& parent = stack.back();
        done_with.push_back(std::move(parent.node->kids[parent.node->entry(parent.next - 1).kid]));
      }
      continue;
    }
    if (f.next % kPartEntries == 0 && f.next > 0) {
      // A new part of a large folder: it waits for its files' status; the part
      // before it has been handed out whole and goes (here: while the walk is in
      // one folder, no worker frees anything).
      const size_t part = f.next / kPartEntries;
      if (!f.node->ready(part) && !s.await_part(f.node, part)) break;
      f.node->parts[part - 1] = Part();
    }
    WalkEntry& e = f.node->entry(f.next++);
    if (++unreleased == release_batch) {
      s.release(unreleased, done_with);
      unreleased = 0;
    }
    if (e.dropped) continue;
    Node* kid = e.kid != UINT32_MAX ? f.node->kids[e.kid].get() : nullptr;
    if (kid != nullptr && !s.await(kid, std::nullopt)) break;
    const size_t depth = f.depth + 1;
    if (!visit(WalkItem{f.node->path, e, depth, kid ? &kid->path : nullptr, kid ? &kid->read : nullptr})) break;
    if (kid != nullptr) stack.push_back({kid, 0, depth});
  }
}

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

  std::unique_ptr<tbb::task_arena> own;
  const std::shared_ptr<Shared> s = start_walk(root, st, options, own);
  Node* root_node = s->root.get();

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

  std::vector<Frame> stack;
  const std::string no_parent;
  std::vector<std::unique_ptr<Node>> done_with;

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
  hand_out(*s, stack, done_with, visit);

  finish.now();
  return WalkStats{s->folders_read.load()};
}

}  // namespace sk
