#pragma once
// The files of the clean-up in the application's folders: `pending.json` (the
// clean-up waiting for the person's OK), `history.json` (kept clean-ups, newest
// first), the `sessions` folder with each clean-up's journal, and the lock that
// keeps clean-up commands from running at the same time. The holding folder is
// holding_folder.hpp's; whether an undo can be done, undo_policy.hpp's.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/fileio.hpp"
#include "core/cleanup/journal_entries.hpp"
#include "src/json/values.hpp"

namespace sk {

class Platform;

// Which folder a path named when it was looked at: the same device and inode
// is the same folder, whatever was renamed around it since.
struct FolderId {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool operator==(const FolderId&) const = default;
};

struct Session {
  std::string dir;      // the session folder, holding journal.jsonl
  std::string holding;  // the holding folder
  // The holding folder as carrying out made it; absent in older records and
  // when nothing was set aside.
  std::optional<FolderId> holding_id = std::nullopt;
};

// The counts are of what the person chose: one requested move or removal is
// one item, also when carrying it out set it aside entry by entry around the
// app's own folders (`split` such items, which became `parts` entries).
struct Pending {
  Session session;
  uint64_t moved = 0;
  uint64_t held = 0;
  std::vector<std::string> roots;
  uint64_t started = 0;
  uint64_t split = 0;
  uint64_t parts = 0;
  // Written while the plan is being carried out: a file that still says so
  // when no clean-up command runs is one whose carrying out was cut short.
  bool under_way = false;
  uint64_t planned = 0;  // the plan's items to carry out; known while under way
};

struct Kept {
  Pending pending;
  uint64_t kept_at = 0;
  bool held = false;  // the holding folder went to the Trash
  bool undone = false;
  // The chosen items the last undo left where the clean-up had put them: for
  // good once undone; while not, a later undo may still bring them back.
  uint64_t left = 0;
};

inline constexpr size_t kHistoryLimit = 20;
inline constexpr const char* kHoldingParentName = "Sweepkin Holding";
inline constexpr const char* kHoldingPrefix = "waiting for your OK ";

// Where the clean-up keeps things; each folder is empty when it cannot be resolved.
struct CleanupPlaces {
  std::string data_dir;
  std::string cache_dir;
  std::string home;

  std::string pending_file() const;
  std::string history_file() const;
  std::string sessions_dir() const;
  std::string lock_file() const;
  std::string holding_parent() const;  // "Sweepkin Holding" in the home folder
};
CleanupPlaces cleanup_places(const Platform& platform);

// JSON forms; writing fails with "path contains invalid UTF-8 characters".
json::value to_json(const Session& s);
json::value to_json(const Pending& p);
json::value to_json(const Kept& k);
// The form the page is answered in: the record without the holding folder's
// identity, which only the back end checks.
json::value reply_json(const Pending& p);
// Readers by the strict rules of the two files; nothing when unreadable.
std::optional<Pending> read_pending_text(std::string_view text);
std::optional<std::vector<Kept>> read_history_text(std::string_view text);

// Sets the counts from the entries that stand at their new places (the
// journal's), each split item counted once as far as can be told.
void set_in_place(Pending& p, const InPlace& now);

// The waiting clean-up: pending.json readable and its journal open (not finished).
std::optional<Pending> load_pending(const Platform& platform);
// pending.json as it stands, whether or not its journal is finished; nothing
// when it is unreadable or record_refusal refuses it.
std::optional<Pending> read_pending_file(const Platform& platform);

// The folders a clean-up is carried out in, written by the clean-up itself in
// its session folder when it starts, before anything moves, in a file made
// there exclusively: a record edited later cannot widen them.
inline constexpr const char* kRootsFile = "roots.json";
// Writes them, synced. Throws Failure with the system's text, also when the file exists.
void record_roots(const std::string& session_dir, const std::vector<std::string>& roots, const Platform& platform);
// The folders a session recorded, or nothing for a session of an older
// version, which recorded none. Throws Failure in words when the file is
// there but cannot be read (or is no regular file).
std::optional<std::vector<std::string>> recorded_roots(const std::string& session_dir);
// The folders a put back or an undo of the clean-up acts below (with the
// home): those it recorded, or an older version's record's own roots. Throws
// as recorded_roots does.
std::vector<std::string> trusted_roots(const Pending& pending);

// Why a record (pending.json, or a history record) is not one of this app's
// clean-ups, in words, or nothing: it must name a holding folder in "Sweepkin
// Holding", a real session folder directly in the app's `sessions` folder
// (no "..", not a link), and as its roots only folders its session recorded
// (an older version's session: folders of the home). Asked before anything
// the record names is read.
std::optional<std::string> record_refusal(const Pending& pending, const Platform& platform);
// The kept clean-ups, newest first; empty when there are none or the file is unreadable.
std::vector<Kept> load_history(const Platform& platform);
// Writes the whole history atomically; an unreadable history.json is first moved
// aside. Throws Failure with the reason.
void save_history(const Platform& platform, const std::vector<Kept>& history);
// Writes pending.json atomically; one there that read_pending_file cannot take
// is first moved aside. Throws Failure with the reason.
void save_pending(const Platform& platform, const Pending& pending);
// Removes pending.json; failures are ignored.
void remove_pending(const Platform& platform);

// Replaces a file in one step: a temporary file (readable by the person
// alone) is written and synced, renamed over the file, and the folder is
// synced. Throws Failure with the system's text.
void write_file_atomically(const Platform& platform, const std::string& path, const std::string& text);

// Keeps clean-up commands apart, within this process and between processes
// (a lock file in the application data folder).
class CleanupLock {
 public:
  // Waits for the lock; throws Failure when the data folder cannot be used.
  static CleanupLock acquire(const Platform& platform);
  // Takes the lock only when it is free.
  static std::optional<CleanupLock> try_acquire(const Platform& platform);
  // Whether a clean-up command of this process holds the lock now.
  static bool held_here();
  CleanupLock(CleanupLock&& other) noexcept;
  CleanupLock& operator=(CleanupLock&&) = delete;
  CleanupLock(const CleanupLock&) = delete;
  ~CleanupLock();

 private:
  CleanupLock() = default;
  bool owns_mutex_ = false;
  Fd fd_;
};

}  // namespace sk
