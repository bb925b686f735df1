// The backward walk over a session's journal. In this order:
//   1. The low-level moves back: folders noted for their sync, a folder the
//      clean-up made removed (with a Finder's view-settings file in it), a
//      rename below the trusted folders, the way back made, an item moved back
//      (`move_back`) or swapped with a newer copy (`swap_back`).
//   2. The notes of items that stay, in the paths the person knows
//      (`stays_note`, `known_path`).
//   3. What a Trash client deleted of the folders set aside
//      (`thinned_in_trash`; their sizes, the items an undo chose and whether
//      an item is gone are asked of the disk in walk_back_facts.cpp).
//   4. One entry walked back (`step_back`), and the walk (`walk_back`).
#include "core/cleanup/walk_back.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <utility>

#include "core/base/beneath.hpp"
#include "core/base/crash_point.hpp"
#include "core/base/error.hpp"
#include "core/base/fileio.hpp"
#include "core/base/mounts.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/cleanup/other_users.hpp"
#include "core/cleanup/protected_places.hpp"

namespace sk {

namespace {

// Repeats are dropped once the walk ends: a put back of thousands of items
// would otherwise compare each folder with every one noted before.
void note_folder(std::vector<std::string>& touched, const std::string& path) {
  std::string parent = path_parent(path);
  if (!parent.empty()) touched.push_back(std::move(parent));
}

void drop_repeats(std::vector<std::string>& folders) {
  std::unordered_set<std::string> seen;
  size_t kept = 0;
  for (auto& f : folders)
    if (seen.insert(f).second) folders[kept++] = std::move(f);
  folders.resize(kept);
}

// The name of a folder's view-settings file: `.DS_Store`, which a Mac's
// Finder writes into the folders it shows (and which travels with them to any
// system), or a clash name the Trash gave one (`.DS_Store (2)`), which a stop
// may have left behind.
bool view_settings_name(std::string_view name) {
  constexpr std::string_view kName = ".DS_Store";
  if (name == kName) return true;
  if (name.size() < kName.size() + 4 || !name.starts_with(kName) || name.substr(kName.size(), 2) != " (" ||
      !name.ends_with(")"))
    return false;
  const std::string_view n = name.substr(kName.size() + 2, name.size() - kName.size() - 3);
  return n.find_first_not_of("0123456789") == std::string_view::npos;
}

// `moved_here`: the new places of the session's items, as path keys.
void remove_made_folder(const std::string& path, const std::set<std::string>& moved_here, const WalkBack& how) {
  // Another user's folder standing where the session made one is not it:
  // neither it nor what it holds is the person's to tidy away.
  struct stat own {};
  if (stat_path(path, own, false) && S_ISDIR(own.st_mode) && own.st_uid != ::geteuid() && own.st_uid != 0) return;
  crash_point("before removing .DS_Store");
  // Nothing on this system writes a .DS_Store but the person: it is theirs,
  // so it goes to the Trash, never deleted for good.
  std::vector<std::string> names;
  if (how.trash && list_folder(path, names) == 0) {
    for (const std::string& name : names) {
      const std::string ds = path_join(path, name);
      struct stat st {};
      if (view_settings_name(name) && moved_here.count(path_key(ds)) == 0 && stat_path(ds, st, false) &&
          S_ISREG(st.st_mode))
        how.trash(ds);
    }
  }
  crash_point("before removing a made folder");
  remove_folder_beneath(trusted_root(path, how.trusted), path);
  crash_point("after removing a made folder");
}

// What stops an item going into a folder another user may have put in the
// place of the one it came from (see core/cleanup/other_users.hpp): theirs
// to delete once there. An errno no call gives.
constexpr int kAnotherUsersFolder = -1;
constexpr const char* kAnotherUsersText =
    "could not go back, because the folder it was in may now be another user's, who can write where it stands";

std::string failure_text(int err) {
  return err == ELOOP                 ? "could not go back, because a link now stands on its way"
         : err == kAnotherUsersFolder ? kAnotherUsersText
                                      : os_error_text(err);
}

// 0, or kAnotherUsersFolder when the folder an item is about to go into may
// have been put there by another user.
int ours_to_go_into(const PlaceAt& into, const std::string& root) {
  struct stat top {};
  if (!stat_path(root, top, true)) return ENOENT;
  return placed_by_another_user(into.folder.get(), top) ? kAnotherUsersFolder : 0;
}

// Renames `from` to `to` between folders opened without following a link below
// the innermost trusted folder that holds each; 0 or the errno.
int rename_beneath(const std::string& from, const std::string& to, const std::vector<std::string>& trusted) {
  PlaceAt at, into;
  if (const int err = open_place(trusted_root(from, trusted), from, at)) return err;
  if (const int err = open_place(trusted_root(to, trusted), to, into)) return err;
  if (const int err = ours_to_go_into(into, trusted_root(to, trusted))) return err;
  return rename_place(at, into);
}

// Makes again each missing folder above `path` below the innermost trusted
// folder that holds it, from the top down, each reached without following a
// link: the person removed a folder the clean-up had emptied, which stood
// there when it started. 0 or the errno; ENOENT when no trusted folder holds it.
int make_way_back(const std::string& path, const std::vector<std::string>& trusted, std::vector<std::string>& touched) {
  // The innermost trusted folder that holds it and is there (a root the
  // person removed is made again from the one around it).
  const std::string* root = nullptr;
  for (const auto& t : trusted)
    if (path_strictly_inside(path, t) && (!root || path_strictly_inside(t, *root)) && path_exists(t, true)) root = &t;
  if (!root) return ENOENT;
  std::vector<std::string> missing;
  for (std::string p = path_parent(path); path_strictly_inside(p, *root) && !path_exists(p, false); p = path_parent(p))
    missing.push_back(p);
  TrustedFolder top;
  if (const int err = open_trusted(*root, top)) return err;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    crash_point("before making a folder again");
    if (const int err = make_folder_beneath(top, *it)) return err;
    note_folder(touched, *it);
  }
  return 0;
}

// Renames the item of a `begin` back between folders opened without following
// a link, making again the folders above its former place that are gone; 0, or
// the errno (ELOOP: a link stands on its way, ESTALE: the item at its new place
// is no longer the one recorded).
int move_back(const Entry& e, const std::vector<std::string>& trusted, std::vector<std::string>& touched) {
  PlaceAt at, back;
  if (const int err = open_place(trusted_root(e.to, trusted), e.to, at)) return err;
  int err = open_place(trusted_root(e.from, trusted), e.from, back);
  if (err == ENOENT && (err = make_way_back(e.from, trusted, touched)) == 0)
    err = open_place(trusted_root(e.from, trusted), e.from, back);
  if (err != 0) return err;
  struct stat st {};
  if (const int err = stat_place(at, st)) return err;
  if (e.ino && static_cast<uint64_t>(st.st_ino) != *e.ino) return ESTALE;
  if (const int err = ours_to_go_into(back, trusted_root(e.from, trusted))) return err;
  return rename_place(at, back);
}

// Which of two files is the newer, by modification time.
enum class Newer { standing, held, unsure };

Newer newer_of(const struct stat& held, const struct stat& standing) {
  // Only files are judged; for anything else, what stands there now is taken
  // to be what its program made again.
  if (!S_ISREG(held.st_mode) || !S_ISREG(standing.st_mode)) return Newer::standing;
  const auto h = std::make_pair(held.st_mtim.tv_sec, held.st_mtim.tv_nsec);
  const auto s = std::make_pair(standing.st_mtim.tv_sec, standing.st_mtim.tv_nsec);
  return h > s ? Newer::held : h < s ? Newer::standing : Newer::unsure;
}

// Swaps the item of a `begin`, still at its new place, with the file that was
// judged standing at its former place, between folders opened without
// following a link; 0 or the errno (ESTALE: either is no longer the one judged).
int swap_back(const Entry& e, const std::vector<std::string>& trusted, const struct stat& judged) {
  PlaceAt at, back;
  if (const int err = open_place(trusted_root(e.to, trusted), e.to, at)) return err;
  if (const int err = open_place(trusted_root(e.from, trusted), e.from, back)) return err;
  struct stat ours {
  }, standing{};
  if (const int err = stat_place(at, ours)) return err;
  if (const int err = stat_place(back, standing)) return err;
  if ((e.ino && static_cast<uint64_t>(ours.st_ino) != *e.ino) || standing.st_ino != judged.st_ino ||
      standing.st_dev != judged.st_dev)
    return ESTALE;
  if (const int err = ours_to_go_into(back, trusted_root(e.from, trusted))) return err;
  return exchange_places(at, back);
}

}  // namespace
namespace {

bool real_folder(const struct stat& st) { return S_ISDIR(st.st_mode); }

std::string known_path(const std::string& path, const std::string& home);

// The note of a moved item that stays in its new place because something else
// took its way back.
std::string stays_note(const std::string& item, const std::string& in_the_way, const std::string& home) {
  return known_path(item, home) + " stays there, because something else now stands at " + known_path(in_the_way, home);
}

// Moves each entry of the folder `held` into the folder `standing` where its
// name is free there; a folder meets a folder of its name the same way and,
// once emptied, goes. Answers whether every entry went. An entry of an item
// set aside whose name something made again meanwhile stays, counted in
// `made_again`; an entry of a moved item stays in its new place, named in a note.
bool merge_into(const std::string& held, const std::string& standing, const std::vector<std::string>& trusted,
                bool set_aside, const std::string& home, WalkResult& out) {
  std::vector<std::string> names;
  if (const int err = list_folder(held, names)) {
    out.failures.push_back(held + ": " + os_error_text(err));
    return false;
  }
  bool all = true;
  for (const std::string& name : names) {
    const std::string from = path_join(held, name), to = path_join(standing, name);
    struct stat at_held {
    }, at_standing{};
    if (!stat_path(from, at_held, false)) continue;  // gone meanwhile: nothing to return
    if (!stat_path(to, at_standing, false)) {
      pause_point("before merging an entry back");
      crash_point("before merging an entry back");
      const int err = rename_beneath(from, to, trusted);
      crash_point("after merging an entry back");
      if (err == 0) {
        note_folder(out.touched, to);
        continue;
      }
      all = false;
      if (err == EEXIST && set_aside)
        ++out.made_again;
      else if (err == EEXIST)
        out.notes.push_back(stays_note(from, to, home));
      else
        out.failures.push_back(from + ": " + failure_text(err));
      continue;
    }
    if (real_folder(at_held) && real_folder(at_standing) && merge_into(from, to, trusted, set_aside, home, out)) {
      crash_point("before removing a merged folder");
      const int gone = remove_folder_beneath(trusted_root(from, trusted), from);
      if (gone == 0) continue;
      all = false;
      out.failures.push_back(from + ": " + os_error_text(gone));
      continue;
    }
    if (!(real_folder(at_held) && real_folder(at_standing))) {
      if (set_aside)
        ++out.made_again;
      else
        out.notes.push_back(stays_note(from, to, home));
    }
    all = false;
  }
  return all;
}

// Whether a path a journal names lies strictly below one of `folders`, with
// no way back up on it.
bool named_within(const std::string& path, const std::vector<std::string>& folders) {
  if (!is_absolute_path(path) || has_parent_component(path)) return false;
  for (const auto& f : folders)
    if (is_absolute_path(f) && path_strictly_inside(path, f)) return true;
  return false;
}

// The path as the person knows it: "~/…" below the home folder.
std::string known_path(const std::string& path, const std::string& home) {
  if (!home.empty()) {
    if (const auto below = path_below(path, home)) {
      std::string out = "~";
      for (std::string_view c : *below) out += "/" + std::string(c);
      return lossy_utf8(out);
    }
  }
  return lossy_utf8(path);
}

}  // namespace

namespace {

// 0, or the errno of the status query of `path` that follows no link.
int status_of(const std::string& path, struct stat& st) {
  if (has_nul(path)) return EINVAL;
  return ::lstat(path.c_str(), &st) == 0 ? 0 : errno;
}

}  // namespace

std::vector<std::string> thinned_in_trash(const std::vector<Entry>& entries, const std::string& home) {
  std::set<std::pair<std::string, std::string>> removals;
  for (const Entry& e : entries)
    if (e.step == Step::begin && e.remove) removals.emplace(e.from, e.to);
  std::vector<std::string> out;
  std::set<std::string> named;
  for (const Entry& e : entries) {
    if (e.step != Step::done || !e.held || removals.count({e.from, e.to}) == 0) continue;
    struct stat st {};
    if (!stat_path(e.to, st, false) || !S_ISDIR(st.st_mode)) continue;
    const TreeSize now = tree_size(e.to);
    if ((now.entries < e.held->entries || now.bytes < e.held->bytes) && named.insert(e.from).second)
      out.push_back("some files inside " + known_path(e.from, home) + " had been deleted from the Trash");
  }
  return out;
}

namespace {

// The nearest place above `path` that is there and is not a real folder;
// empty when there is none.
std::string standing_in_the_way(const std::string& path) {
  for (std::string p = path_parent(path); !p.empty() && p != "/"; p = path_parent(p)) {
    struct stat st {};
    if (!stat_path(p, st, false)) continue;
    return real_folder(st) ? std::string() : p;
  }
  return {};
}

// What the journal's later entries tell of each `begin`, by its `from` and `to`.
struct Marks {
  std::set<std::pair<std::string, std::string>> done, merged, swapped;
};

// How one `begin` counts among the items the person chose.
struct StepCount {
  // Its rename was taken, as the journal or the disk shows: a `begin` whose
  // item never left (carrying out stopped before its rename, or the rename
  // failed) is no item that came back.
  bool taken = true;
  // Back where it was, though a note names what it met there.
  bool back_with_note = false;
  // Gone from where the clean-up put it: not back, and never will be.
  bool gone = false;
};

// The note of an item set aside that went back in the place of an older copy
// made there since, which now lies in the holding folder.
std::string swapped_note(const Entry& e, const WalkBack& how) {
  return "the copy of " + known_path(e.from, how.home) +
         " this clean-up set aside is back, as it is newer; the one made there since is kept in “" +
         lossy_utf8(path_file_name(how.holding)) + "”, which goes to the Trash";
}

// Whether the item of a `begin`, at neither of its places, is gone from its
// new place rather than out of reach, and its former place can be seen: only
// then can it be said not to come back. Without the device recorded (an
// older journal), a moved item is never taken to be gone; a held one lay on
// the holding folder's.
bool gone(const Entry& e, const WalkBack& how) {
  struct stat st {};
  const int from_err = status_of(e.from, st);
  if (from_err != 0 && from_err != ENOENT && from_err != ENOTDIR) return false;
  if (e.remove) {
    struct stat holding {};
    const int err = status_of(how.holding, holding);
    // Not found in any Trash (holding_in_trash looked): deleted there whole.
    if (err == ENOENT) return true;
    if (err != 0) return false;
    return gone_from(e.to, how.holding, e.dev ? *e.dev : static_cast<uint64_t>(holding.st_dev));
  }
  if (!e.dev) return false;
  const std::string* root = nullptr;
  for (const auto& t : how.trusted)
    if (path_strictly_inside(e.to, t) && (!root || path_strictly_inside(t, *root))) root = &t;
  return root && gone_from(e.to, *root, *e.dev);
}

// Returns the item of one `begin`, as walk_back tells.
StepCount step_back(const Entry& e, const WalkBack& how, const Marks& marks, bool superseded, WalkResult& out) {
  const auto& merged = marks.merged;
  const auto& swapped = marks.swapped;
  // A journal is a file like any other: one edited to name other places
  // must not lead the walk to take a file out of them or bring one in.
  const bool guarded = is_protected(e.from) || is_protected(e.to);
  if (guarded || !named_within(e.from, how.trusted) ||
      !named_within(e.to, e.remove ? std::vector<std::string>{how.holding} : how.trusted)) {
    out.failures.push_back(e.to + ": " + (guarded ? kProtectedText : kOutsideText));
    ++(e.remove ? out.held : out.moved);
    return {};
  }
  struct stat at_to {
  }, at_from{};
  const bool to_there = stat_path(e.to, at_to, false);
  const bool from_there = stat_path(e.from, at_from, false);
  const bool ours_at_to = to_there && (!e.ino || static_cast<uint64_t>(at_to.st_ino) == *e.ino);
  if (ours_at_to) {
    if (from_there && real_folder(at_to) && real_folder(at_from)) {
      // Programs make their folders again while a clean-up waits.
      if (!merge_into(e.to, e.from, how.trusted, e.remove, how.home, out)) {
        ++(e.remove ? out.held : out.moved);
        return {};
      }
      // Written first: once the emptied folder is gone, only the journal
      // tells that this item went back.
      if (how.record) how.record(Entry::make_merged(e.from, e.to));
      crash_point("before removing a merged folder");
      if (const int err = remove_folder_beneath(trusted_root(e.to, how.trusted), e.to))
        out.failures.push_back(e.to + ": " + os_error_text(err));
      note_folder(out.touched, e.to);
      return {};
    }
    if (from_there && e.remove) {
      // Made again while the clean-up waited: the newer one stays, and the
      // older one, which the person chose to remove, is left to go with the rest.
      // What stands there may be the older (another undo put it back): then
      // the two change places.
      const Newer newer = newer_of(at_to, at_from);
      if (newer == Newer::held) {
        // Written first: once they changed places, only the journal tells
        // that the one in the holding folder is not the item set aside.
        if (how.record) how.record(Entry::make_swapped(e.from, e.to));
        pause_point("before swapping an item back");
        crash_point("before swapping an item back");
        const int err = swap_back(e, how.trusted, at_from);
        crash_point("after swapping an item back");
        if (err == 0) {
          note_folder(out.touched, e.to);
          note_folder(out.touched, e.from);
          // The one made there since goes with the holding folder: the
          // person learns which, as when the two cannot be told apart.
          out.notes.push_back(swapped_note(e, how));
          ++out.made_again;
          ++out.held;
          return {true, true};
        }
      }
      if (newer == Newer::standing) {
        ++out.made_again;
        ++out.held;
        return {};
      }
      // Which is the newer cannot be told, or the two cannot change places:
      // both are kept, and the words say where each is.
      out.notes.push_back(known_path(e.from, how.home) +
                          " stays as it is; the copy this clean-up set aside may be newer, and is kept in “" +
                          lossy_utf8(path_file_name(how.holding)) + "”, which goes to the Trash");
      ++out.held;
      return {};
    }
    if (from_there) {
      // The person's or a program's: the moved item stays in its new place.
      out.notes.push_back(stays_note(e.to, e.from, how.home));
      ++out.moved;
      return {};
    }
    // Carrying out may have stopped between this rename and its `done`: the
    // item here says it was taken, and once it is back only the journal can,
    // so a walk stopped after returning it still counts it.
    if (how.record && marks.done.count({e.from, e.to}) == 0) how.record(Entry::make_done(e.from, e.to));
    pause_point("before renaming an item back");
    crash_point("before renaming back");
    const int err = move_back(e, how.trusted, out.touched);
    crash_point("after renaming back");
    // A file where a folder on the item's way back was: that file is what
    // stops it, not the item.
    const std::string in_the_way = err == ENOTDIR ? standing_in_the_way(e.from) : std::string();
    if (!in_the_way.empty() && !e.remove) {
      out.notes.push_back(stays_note(e.to, in_the_way, how.home));
      ++out.moved;
      return {};
    }
    if (err != 0) {
      out.failures.push_back(e.to + ": " +
                             (!in_the_way.empty() ? "could not go back, something else now stands at " + in_the_way
                              : err == ESTALE     ? "could not go back, the item here is not the one this "
                                                    "clean-up moved"
                                                  : failure_text(err)));
      ++(e.remove ? out.held : out.moved);
      return {};
    }
    note_folder(out.touched, e.to);
    note_folder(out.touched, e.from);
    return {};
  }
  // Not at its new place: either it never left (the rename did not happen) or
  // it is already back, which the former place shows; without a recorded inode
  // an occupied former place is taken to be the item.
  const bool back = from_there && (!e.ino || static_cast<uint64_t>(at_from.st_ino) == *e.ino);
  if (back && to_there && swapped.count({e.from, e.to}) != 0) {
    // Changed places with an older copy, which waits here for the Trash.
    out.notes.push_back(swapped_note(e, how));
    ++out.made_again;
    ++out.held;
    return {true, true};
  }
  if (!to_there && merged.count({e.from, e.to}) != 0) return {};
  // At its former place with no `done` written: its rename may never have
  // been taken, and an item that never left did not come back.
  if (back) return {marks.done.count({e.from, e.to}) != 0, false};
  if (superseded) return {false, false};
  if (!to_there && !e.remove && how.end_gone && gone(e, how)) {
    // Deleted or taken away by the person: nothing is left to try again.
    out.notes.push_back(known_path(e.to, how.home) + " is gone, so it could not go back to " +
                        known_path(e.from, how.home));
    return {true, false, true};
  }
  if (to_there && !e.remove)
    // Saved over by an editor, say, as a new file under our name: the
    // person's work stays where they left it.
    out.notes.push_back(known_path(e.to, how.home) + " was changed after the clean-up moved it, so it stays there");
  else if (to_there)
    out.failures.push_back(e.to + ": could not go back, the item here is not the one this clean-up moved");
  else if (e.remove && how.held_in_trash && gone(e, how))
    out.notes.push_back(known_path(e.from, how.home) + " was deleted from the Trash");
  else
    out.failures.push_back(e.to + ": " + os_error_text(ENOENT));
  return {};
}

}  // namespace

WalkResult walk_back(const std::vector<Entry>& entries, const WalkBack& how) {
  WalkResult out;
  std::set<std::string> moved_here;
  Marks marks;
  for (const Entry& e : entries) {
    if (e.step == Step::begin) moved_here.insert(path_key(e.to));
    if (e.step == Step::done) marks.done.emplace(e.from, e.to);
    if (e.step == Step::merged) marks.merged.emplace(e.from, e.to);
    if (e.step == Step::swapped) marks.swapped.emplace(e.from, e.to);
  }
  // Per item the person chose: whether any of its renames was taken, and
  // whether every one taken is back.
  struct Item {
    bool taken = false;
    bool back = true;
    bool gone = false;
  };
  std::map<std::string, Item> items;
  std::set<std::string> last_begin;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const Entry& e = *it;
    if (e.step == Step::mkdir) {
      if (has_nul(e.path)) continue;
      if (is_protected(e.path))
        out.failures.push_back(e.path + ": " + kProtectedText);
      else if (named_within(e.path, how.trusted))
        remove_made_folder(e.path, moved_here, how);
      else
        out.failures.push_back(e.path + ": " + kOutsideText);
      continue;
    }
    if (e.step != Step::begin) continue;
    if (has_nul(e.from) || has_nul(e.to)) continue;
    const size_t failures_before = out.failures.size(), notes_before = out.notes.size();
    // A later `begin` of the same item means this one's name was taken before
    // its rename: what stands there is not the person's.
    const bool superseded = !last_begin.insert(path_key(e.from)).second;
    const StepCount counted = step_back(e, how, marks, superseded, out);
    // One item the person chose may have been carried out as several entries:
    // it is back when every one of them is.
    const bool named = out.failures.size() != failures_before || out.notes.size() != notes_before;
    Item& item = items[path_key(e.part_of ? *e.part_of : e.from)];
    item.taken = item.taken || counted.taken || named;
    item.back = item.back && out.failures.size() == failures_before && (counted.back_with_note || !named);
    item.gone = item.gone || counted.gone;
  }
  for (const auto& [key, item] : items) {
    if (item.taken) ++(item.back ? out.items_back : out.items_not_back);
    if (item.taken && !item.back && item.gone) ++out.items_gone;
  }
  // A name read from the disk may not be valid UTF-8; the answer must still be
  // written, so each failure shows it as the rest of the app does.
  for (auto& f : out.failures) f = lossy_utf8(f);
  drop_repeats(out.touched);
  return out;
}

}  // namespace sk
