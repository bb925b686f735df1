// The clean-up's files in the app's folders. In this order:
//   1. Where they are (`CleanupPlaces`, `cleanup_places`).
//   2. The records as JSON: written (`to_json`, `reply_json`), read
//      strictly (`pending_from`, `read_pending_text`, `read_history_text`,
//      `read_pending_file`), and an unreadable one moved aside
//      (`move_aside`).
//   3. A session's recorded folders and whether a record is the app's own
//      (`record_roots`, `recorded_roots`, `trusted_roots`, `record_refusal`).
//   4. `pending.json` and `history.json` loaded with their counts from the
//      disk (`set_in_place`, `load_pending`, `load_history`) and replaced
//      whole (`write_file_atomically`, `save_history`, `save_pending`,
//      `remove_pending`).
//   5. The clean-up lock (`CleanupLock`).
#include "src/cleanup/stored_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

#include "core/base/crash_point.hpp"
#include "core/base/error.hpp"
#include "core/base/fileio.hpp"
#include "core/base/paths.hpp"
#include "core/base/system.hpp"
#include "core/cleanup/journal_entries.hpp"
#include "src/cleanup/holding_folder.hpp"
#include "src/cleanup/journal.hpp"
#include "src/platform/platform.hpp"
#include "src/json/strict_reader.hpp"
#include "core/cleanup/parent_resolver.hpp"
#include "core/base/text.hpp"

namespace sk {

std::string CleanupPlaces::pending_file() const { return data_dir.empty() ? "" : path_join(data_dir, "pending.json"); }
std::string CleanupPlaces::history_file() const { return data_dir.empty() ? "" : path_join(data_dir, "history.json"); }
std::string CleanupPlaces::sessions_dir() const { return data_dir.empty() ? "" : path_join(data_dir, "sessions"); }
std::string CleanupPlaces::lock_file() const { return data_dir.empty() ? "" : path_join(data_dir, "cleanup.lock"); }
std::string CleanupPlaces::holding_parent() const { return home.empty() ? "" : path_join(home, kHoldingParentName); }

CleanupPlaces cleanup_places(const Platform& platform) {
  return CleanupPlaces{platform.app_data_dir(), platform.app_cache_dir(), home_dir()};
}

json::value to_json(const Session& s) {
  json::object o{{"dir", json_path(s.dir)}, {"holding", json_path(s.holding)}};
  // Only a record that knows the folder says so: the others read as before.
  if (s.holding_id) o.emplace("holding_id", json::object{{"dev", s.holding_id->dev}, {"ino", s.holding_id->ino}});
  return o;
}

json::value to_json(const Pending& p) {
  json::object o{{"session", to_json(p.session)},
                 {"moved", p.moved},
                 {"held", p.held},
                 {"roots", json_paths(p.roots)},
                 {"started", p.started}};
  // Only a clean-up that split an item says so: the others' files read as before.
  if (p.split > 0) {
    o.emplace("split", p.split);
    o.emplace("parts", p.parts);
  }
  if (p.under_way) {
    o.emplace("under_way", true);
    o.emplace("planned", p.planned);
  }
  return o;
}

json::value reply_json(const Pending& p) {
  Pending shown = p;
  shown.session.holding_id.reset();
  return to_json(shown);
}

json::value to_json(const Kept& k) {
  json::object o{{"pending", to_json(k.pending)}, {"kept_at", k.kept_at}, {"held", k.held}, {"undone", k.undone}};
  // Only an undo that left items out says so: the other records read as before.
  if (k.left > 0) o.emplace("left", k.left);
  return o;
}

namespace {

const json::value* member(const json::value& v, const char* key) {
  const json::object* o = v.if_object();
  if (o == nullptr) return nullptr;
  const auto it = o->find(key);
  return it == o->end() ? nullptr : &it->value();
}

bool read_count(const json::value& o, const char* key, uint64_t& out) {
  const json::value* v = member(o, key);
  if (v == nullptr) return false;
  const auto n = json_count(*v);
  if (!n) return false;
  out = *n;
  return true;
}

bool read_bool(const json::value& o, const char* key, bool& out) {
  const json::value* v = member(o, key);
  if (v == nullptr || !v->is_bool()) return false;
  out = v->get_bool();
  return true;
}

bool read_path_field(const json::value& o, const char* key, std::string& out) {
  const json::value* v = member(o, key);
  if (v == nullptr || !v->is_string() || !is_absolute_path(v->get_string())) return false;
  out = std::string(v->get_string());
  return true;
}

std::optional<Pending> pending_from(const json::value& v) {
  Pending p;
  const json::value* session = member(v, "session");
  const json::value* roots = member(v, "roots");
  if (session == nullptr || roots == nullptr || !roots->is_array()) return std::nullopt;
  if (!read_path_field(*session, "dir", p.session.dir) || !read_path_field(*session, "holding", p.session.holding))
    return std::nullopt;
  // Written since the holding folder is known by its identity; older records have none.
  if (const json::value* id = member(*session, "holding_id")) {
    FolderId f;
    if (!read_count(*id, "dev", f.dev) || !read_count(*id, "ino", f.ino)) return std::nullopt;
    p.session.holding_id = f;
  }
  if (!read_count(v, "moved", p.moved) || !read_count(v, "held", p.held) || !read_count(v, "started", p.started))
    return std::nullopt;
  // Written since items could be split; an older file has none, and no split item.
  if (member(v, "split") != nullptr || member(v, "parts") != nullptr) {
    if (!read_count(v, "split", p.split) || !read_count(v, "parts", p.parts) || p.split > p.held || p.parts < p.split)
      return std::nullopt;
  }
  // Only a file written before carrying out ended says so.
  if (member(v, "under_way") != nullptr || member(v, "planned") != nullptr) {
    if (!read_bool(v, "under_way", p.under_way) || !p.under_way || !read_count(v, "planned", p.planned))
      return std::nullopt;
  }
  for (const auto& r : roots->get_array()) {
    if (!r.is_string() || !is_absolute_path(r.get_string())) return std::nullopt;
    p.roots.emplace_back(r.get_string());
  }
  return p;
}

// What is left of an open file, read to its end; nothing when a read fails.
std::optional<std::string> read_rest(Fd fd) {
  std::string text;
  if (read_all(fd.get(), text) != 0) return std::nullopt;
  return text;
}

// A record's whole text; nothing when it cannot be read or is no regular file
// (a FIFO would hold its reader for ever).
std::optional<std::string> read_whole_file(const std::string& path) {
  if (path.empty()) return std::nullopt;
  RegularFile f = open_regular(path, O_RDONLY);
  if (!f) return std::nullopt;
  return read_rest(std::move(f.fd));
}

std::mutex& process_lock() {
  static std::mutex m;
  return m;
}

// Moves an unreadable record (`kind` "history" or "pending") aside under a
// name of its own, never replacing.
void move_aside(const std::string& path, const std::string& kind) {
  const std::string folder = path_parent(path);
  const std::string stamp = std::to_string(now_unix());
  for (int n = 1; n < 1000; ++n) {
    const std::string name =
        kind + " unreadable " + stamp + (n == 1 ? std::string() : " (" + std::to_string(n) + ")") + ".json";
    const int err = rename_noreplace(path, path_join(folder, name));
    if (err == 0) return;
    if (err != EEXIST) throw_os_error(err);
  }
  throw Failure(kind + ".json is unreadable and could not be moved aside");
}

}  // namespace

std::optional<Pending> read_pending_text(std::string_view text) {
  const auto parsed = parse_strict(text);
  if (!parsed || parsed->any_repeat || !parsed->value.is_object()) return std::nullopt;
  return pending_from(parsed->value);
}

std::optional<std::vector<Kept>> read_history_text(std::string_view text) {
  const auto parsed = parse_strict(text);
  if (!parsed || parsed->any_repeat || !parsed->value.is_array()) return std::nullopt;
  std::vector<Kept> out;
  for (const auto& v : parsed->value.get_array()) {
    Kept k;
    const json::value* p = member(v, "pending");
    if (p == nullptr) return std::nullopt;
    auto pending = pending_from(*p);
    if (!pending || !read_count(v, "kept_at", k.kept_at) || !read_bool(v, "held", k.held) ||
        !read_bool(v, "undone", k.undone))
      return std::nullopt;
    if (member(v, "left") != nullptr && !read_count(v, "left", k.left)) return std::nullopt;
    k.pending = std::move(*pending);
    out.push_back(std::move(k));
  }
  return out;
}

std::optional<Pending> read_pending_file(const Platform& platform) {
  const auto text = read_whole_file(cleanup_places(platform).pending_file());
  if (!text) return std::nullopt;
  auto p = read_pending_text(*text);
  // A record that names places this app did not make is no clean-up of its
  // own: nothing it names is read, and the next clean-up sets it aside.
  if (p && record_refusal(*p, platform)) return std::nullopt;
  return p;
}

void record_roots(const std::string& session_dir, const std::vector<std::string>& roots, const Platform& platform) {
  const std::string path = path_join(session_dir, kRootsFile);
  const std::string text = to_text(json_paths(roots));
  const Fd fd(::open(c_path(path), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) throw_os_error(errno);
  int err = write_all(fd.get(), text);
  if (err == 0) err = platform.full_sync(fd.get());
  if (err != 0) throw_os_error(err);
}

std::optional<std::vector<std::string>> recorded_roots(const std::string& session_dir) {
  const std::string path = path_join(session_dir, kRootsFile);
  RegularFile f = open_regular(path, O_RDONLY);
  // A session of an older version, which recorded none.
  if (!f && !f.not_regular && f.err == ENOENT) return std::nullopt;
  const Failure unreadable("The folders this clean-up was carried out in, recorded in “" + lossy_utf8(path) +
                           "”, cannot be read, so nothing was done.");
  if (!f) throw unreadable;
  const auto text = read_rest(std::move(f.fd));
  const auto parsed = text ? parse_strict(*text) : std::nullopt;
  if (!parsed || !parsed->value.is_array()) throw unreadable;
  std::vector<std::string> roots;
  for (const auto& r : parsed->value.get_array()) {
    if (!r.is_string() || !is_absolute_path(r.get_string()) || has_parent_component(r.get_string())) throw unreadable;
    roots.emplace_back(r.get_string());
  }
  return roots;
}

std::vector<std::string> trusted_roots(const Pending& pending) {
  auto recorded = recorded_roots(pending.session.dir);
  return recorded ? std::move(*recorded) : pending.roots;
}

std::optional<std::string> record_refusal(const Pending& pending, const Platform& platform) {
  const CleanupPlaces places = cleanup_places(platform);
  const Session& session = pending.session;
  const std::string parent = places.holding_parent();
  const std::string_view name = path_file_name(session.holding);
  if (parent.empty() || has_parent_component(session.holding) || !path_equal(path_parent(session.holding), parent) ||
      !name.starts_with(kHoldingPrefix))
    return "This clean-up's record names “" + lossy_utf8(session.holding) +
           "” as its holding folder, which is not one this app made, so nothing was done.";
  const std::string sessions = places.sessions_dir();
  struct stat st {};
  // A link in the session folder's place would lead every read elsewhere.
  const bool no_folder = stat_path(session.dir, st, false) && !S_ISDIR(st.st_mode);
  if (sessions.empty() || has_parent_component(session.dir) || !path_strictly_inside(session.dir, sessions) ||
      !path_equal(path_parent(session.dir), sessions) || no_folder)
    return "This clean-up's record names “" + lossy_utf8(session.dir) +
           "” as its session folder, which is not one this app made, so nothing was done.";
  // The folders it was carried out in, as it wrote them when it started; an
  // older version's session, which wrote none, worked in the home folder only.
  std::optional<std::vector<std::string>> recorded;
  try {
    recorded = recorded_roots(session.dir);
  } catch (const Failure& e) {
    return std::string(e.what());
  }
  const std::string home_real = places.home.empty() ? std::string() : resolve_existing(places.home);
  for (const std::string& root : pending.roots) {
    if (recorded) {
      const bool among =
          !has_parent_component(root) &&
          std::any_of(recorded->begin(), recorded->end(), [&](const auto& r) { return path_starts_with(root, r); });
      if (!among)
        return "This clean-up's record names “" + lossy_utf8(root) +
               "” as one of its folders, which is not one it was carried out in, so nothing was done.";
    } else if (places.home.empty() || has_parent_component(root) ||
               !(path_starts_with(root, places.home) || path_starts_with(resolve_existing(root), home_real))) {
      return "This clean-up's record names “" + lossy_utf8(root) +
             "” as one of its folders, which lies outside your home folder, so nothing was done.";
    }
  }
  return std::nullopt;
}

void set_in_place(Pending& p, const InPlace& now) {
  p.moved = now.moved;
  // The entries a split item became beyond itself; when fewer are held now,
  // which of them are is not known, and each counts.
  const uint64_t extra = p.parts - p.split;
  if (now.held > extra) {
    p.held = now.held - extra;
  } else {
    p.held = now.held;
    p.split = p.parts = 0;
  }
}

std::optional<Pending> load_pending(const Platform& platform) {
  auto p = read_pending_file(platform);
  if (!p) return std::nullopt;
  std::vector<Entry> entries;
  try {
    entries = read_journal(p->session.dir);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (journal_finished(entries)) return std::nullopt;
  // The file can lag behind the journal and the disk: carrying out may have
  // stopped between a rename and its `done`, a rewrite may have failed (a full
  // disk), a put back may have returned some items or all of them before a
  // later step failed. The counts come from what stands at the new places,
  // so they are what is moved and held now.
  set_in_place(*p, items_in_place(entries));
  return p;
}

std::vector<Kept> load_history(const Platform& platform) {
  const auto text = read_whole_file(cleanup_places(platform).history_file());
  if (!text) return {};
  auto h = read_history_text(*text);
  return h ? std::move(*h) : std::vector<Kept>{};
}

void write_file_atomically(const Platform& platform, const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp";
  make_missing_folders(path_parent(path), 0700);
  crash_point("before writing a state file");
  Fd fd(::open(c_path(temp), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) throw_os_error(errno);
  int err = write_all(fd.get(), text);
  if (err == 0) err = platform.full_sync(fd.get());
  fd.reset();
  if (err != 0) {
    ::unlink(temp.c_str());
    throw_os_error(err);
  }
  crash_point("before renaming a state file into place");
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(temp.c_str());
    throw_os_error(err);
  }
  crash_point("after renaming a state file into place");
  // Best effort, as the order at the head of carry_out.hpp says: a folder that
  // cannot be synced does not fail the write.
  sync_folder(platform, path_parent(path));
}

void save_history(const Platform& platform, const std::vector<Kept>& history) {
  const std::string path = cleanup_places(platform).history_file();
  if (path.empty()) throw Failure("no app data folder");
  json::array list;
  for (const auto& k : history) list.push_back(to_json(k));
  const std::string text = to_text(list);
  struct stat st {};
  if (::lstat(c_path(path), &st) == 0) {
    const auto current = read_whole_file(path);
    if (!current || !read_history_text(*current)) move_aside(path, "history");
  }
  write_file_atomically(platform, path, text);
}

void save_pending(const Platform& platform, const Pending& pending) {
  const std::string path = cleanup_places(platform).pending_file();
  if (path.empty()) throw Failure("no app data folder");
  // One that cannot be read, or names places this app did not make, is kept
  // beside it, as an unreadable history is.
  if (path_exists(path, false) && !read_pending_file(platform)) move_aside(path, "pending");
  write_file_atomically(platform, path, to_text(to_json(pending)));
}

void remove_pending(const Platform& platform) {
  const std::string path = cleanup_places(platform).pending_file();
  if (path.empty()) return;
  crash_point("before removing pending.json");
  ::unlink(path.c_str());
  crash_point("after removing pending.json");
}

CleanupLock::CleanupLock(CleanupLock&& other) noexcept
    : owns_mutex_(std::exchange(other.owns_mutex_, false)), fd_(std::move(other.fd_)) {}

CleanupLock::~CleanupLock() {
  fd_.reset();  // releases the file lock, before the process's mutex
  if (owns_mutex_) process_lock().unlock();
}

namespace {

Fd open_lock_file(const Platform& platform) {
  const CleanupPlaces places = cleanup_places(platform);
  if (places.data_dir.empty()) throw Failure("no app data folder");
  make_missing_folders(places.data_dir, 0700);
  Fd fd(::open(c_path(places.lock_file()), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) throw_os_error(errno);
  return fd;
}

}  // namespace

CleanupLock CleanupLock::acquire(const Platform& platform) {
  CleanupLock lock;
  process_lock().lock();
  lock.owns_mutex_ = true;
  lock.fd_ = open_lock_file(platform);
  while (::flock(lock.fd_.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw_os_error(errno);
  }
  return lock;
}

bool CleanupLock::held_here() {
  if (!process_lock().try_lock()) return true;
  process_lock().unlock();
  return false;
}

std::optional<CleanupLock> CleanupLock::try_acquire(const Platform& platform) {
  CleanupLock lock;
  if (!process_lock().try_lock()) return std::nullopt;
  lock.owns_mutex_ = true;
  try {
    lock.fd_ = open_lock_file(platform);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (::flock(lock.fd_.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return lock;
}

}  // namespace sk
