// The carrier and what the session's phases share with it. In this order:
//   1. Shared with the phases: a folder synced quietly (`sync_quietly`) and
//      the holding folders checked to be real folders
//      (`check_holding_folders`).
//   2. The carrier opened on the plan's roots, and its folders synced once
//      after the last operation (`sync_touched`).
//   3. One operation: checked again and carried out (`carry_out`), one item
//      renamed under the journal (`move_item`), and a folder that holds the
//      app's own folders set aside entry by entry (`set_aside_around`).
//   4. Reaching and naming places: `open_or_throw`, `make_folder_or_throw`,
//      `where_now`, `free_name`, `make_parent_folders`, `note_touched`.
#include "src/cleanup/carrier.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/base/beneath.hpp"
#include "core/base/fileio.hpp"
#include "core/base/crash_point.hpp"
#include "core/base/error.hpp"
#include "core/base/mounts.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/cleanup/folders_above.hpp"
#include "core/cleanup/other_users.hpp"
#include "core/cleanup/walk_back.hpp"
#include "src/cleanup/holding_folder.hpp"
#include "src/cleanup/stored_files.hpp"
#include "src/platform/platform.hpp"

namespace sk {

void sync_quietly(const Platform& platform, const std::string& folder) {
  if (!folder.empty()) sync_folder(platform, folder);
}

// The holding folder and the folder above it are real folders of the home
// folder, or not there yet: a link in their place would send held items
// wherever it points.
void check_holding_folders(const std::string& holding) {
  for (const std::string& folder : {path_parent(holding), holding}) {
    struct stat st {};
    if (!stat_path(folder, st, false)) continue;
    if (S_ISLNK(st.st_mode))
      throw Failure("“" + lossy_utf8(folder) +
                    "” is a link, not a real folder, so nothing was moved. Remove the link and try again.");
    if (!S_ISDIR(st.st_mode))
      throw Failure("“" + lossy_utf8(folder) + "” is not a folder, so nothing was moved. Move it away and try again.");
  }
}

namespace {

constexpr const char* kLinkOnTheWay = "not carried out, because a link now stands on its way";

}  // namespace

Carrier::Carrier(Journal& journal, const Platform& platform, const Plan& plan, const OwnPlaces& own,
                 const std::string& holding)
    : journal_(journal), platform_(platform), plan_(plan), holding_(holding), places_(resolve_places(plan.roots, own)) {
  const CleanupPlaces places = cleanup_places(platform);
  for (const std::string& folder : {places.cache_dir, places.data_dir}) {
    if (folder.empty() || has_nul(folder)) continue;
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
    if (real) app_folders_.emplace_back(real.get());
  }
  // Opened once, before anything moves: a root whose path a link takes later
  // still leads to the folder it was. The holding folder lies in the home folder.
  std::vector<std::string> roots = plan.roots;
  if (!own.home.empty()) roots.push_back(own.home);
  for (const auto& r : roots) {
    TrustedFolder t;
    if (open_trusted(r, t) == 0) trusted_.push_back(std::move(t));
  }
}

void Carrier::sync_touched() {
  crash_point("before syncing the folders of moved items");
  for (const auto& folder : touched_) sync_quietly(platform_, folder);
  crash_point("after syncing the folders of moved items");
}

void Carrier::carry_out(const PlanOp& op) {
  const std::string& source = op.source();
  const bool remove = !op.is_move();
  const std::string target = remove ? holding_place(source, plan_.roots, holding_) : op.to;
  struct stat st {};
  if (!stat_path(source, st, false)) throw_os_error(errno);
  // The folders on the item's way are resolved once for this operation, now
  // that every earlier one has run: the checks and the rename below go by the
  // same answer, and each resolution costs a system call per folder level.
  const std::string resolved = resolve_parents(source);
  const std::string to_resolved = remove ? std::string() : resolve_parents(target);
  // The plan was checked before anything moved; an earlier operation may
  // since have put a link where this one passes.
  if (const auto problem = placement_problem(op, resolved, to_resolved, places_))
    throw Failure(*problem == Problem::protected_
                      ? "not carried out, because its way now leads into a protected place"
                      : "not carried out, because its way now leads outside the scanned folder");
  if (remove) {
    // Checked again for each item: a link may have been put there meanwhile.
    check_holding_folders(holding_);
  }
  if (remove && landed_.count(path_key(resolved)) != 0)
    throw Failure("not carried out, because it now holds a file that this clean-up moved");
  // A duplicate copy goes only while it and the copy that stays are what the
  // scan compared: a changed "copy" may now hold the only one of its bytes.
  if (op.witness) {
    if (auto reason = copy_changed(source, *op.witness, where_now(op.witness->kept)))
      throw Failure("not carried out, because " + *reason);
  }
  // The app makes its own folders again at once (saved scans, thumbnails,
  // the web view's cache), so they never go: a folder that holds one is set
  // aside entry by entry around it.
  bool holds_own = false;
  for (const auto& own : app_folders_) {
    if (path_starts_with(resolved, own)) throw Failure("not carried out, because the app keeps its own files there");
    holds_own = holds_own || path_strictly_inside(own, resolved);
  }
  if (holds_own && remove && S_ISDIR(st.st_mode)) {
    // Counted once as chosen, also when an entry failed after others went.
    const uint64_t before = entries_;
    const auto count = [&] {
      if (entries_ == before) return;
      ++held;
      ++split;
      parts += entries_ - before;
    };
    try {
      set_aside_around(source, resolved, source);
    } catch (...) {
      count();
      throw;
    }
    count();
    return;
  }
  if (holds_own) throw Failure("not carried out, because it holds the app's own files");
  move_item(source, target, remove, st, resolved, to_resolved);
  ++(remove ? held : moved);
}

void Carrier::move_item(const std::string& source, const std::string& target, bool remove, const struct stat& st,
                        const std::string& resolved, const std::string& to_resolved,
                        const std::optional<std::string>& part_of) {
  // Found before a folder is made for it: the folders are made through no
  // link, so they stand where this says; found after, a made folder swapped
  // for a link in between would be followed.
  const std::string target_resolved = to_resolved.empty() ? resolve_parents(target) : to_resolved;
  make_parent_folders(target);

  // The checks above went by name and can be outrun by a folder swapped for a
  // link; the rename goes between folders opened without following one, and
  // only for the item that was checked.
  PlaceAt from, to;
  pause_point("before opening an item's folders");
  const std::string real = resolved.empty() ? resolve_parents(source) : resolved;
  open_or_throw(source, real, from);
  open_or_throw(target, target_resolved, to);
  // A folder another user put in place of the one checked would make the
  // item theirs to delete.
  if (const TrustedFolder* root = trusted_holding(target, trusted_)) {
    struct stat top {};
    if (::fstat(root->fd.get(), &top) != 0 || placed_by_another_user(to.folder.get(), top))
      throw Failure(
          "not carried out, because the folder it was to go into may now be another user's, who can write where it "
          "stands");
  }
  struct stat now {};
  if (const int err = stat_place(from, now)) throw_os_error(err);
  if (now.st_dev != st.st_dev || now.st_ino != st.st_ino)
    throw Failure("not carried out, because it changed while it was being checked");
  // A disk mounted in a folder since the check would go with it, and from the
  // holding folder into the Trash. (The rename itself refuses a mount point.)
  if (S_ISDIR(st.st_mode)) {
    const std::string point = mount_at_or_below(real, mounts_.now());
    if (!point.empty())
      throw Failure("not carried out, because another disk is now mounted inside it, at " + lossy_utf8(point));
  }

  unsigned n = 1;
  std::string candidate = free_name(target, n);
  for (;;) {
    journal_.append(Entry::make_begin(source, candidate, remove, static_cast<uint64_t>(st.st_ino), part_of,
                                      static_cast<uint64_t>(st.st_dev)));
    crash_point("before moving an item");
    to.name = std::string(path_file_name(candidate));
    const int err = rename_place(from, to);
    crash_point("after moving an item");
    if (err == EEXIST) {
      // Something took the name after it was found free: take the next one.
      candidate = free_name(target, ++n);
      continue;
    }
    if (err != 0) throw_os_error(err);
    break;
  }
  note_touched(path_parent(candidate));
  note_touched(path_parent(source));
  // What a folder set aside holds, counted once it lies in the holding
  // folder, where no program writes into it any more.
  std::optional<TreeSize> held_size;
  if (remove && S_ISDIR(st.st_mode)) held_size = tree_size(candidate);
  journal_.append(Entry::make_done(source, candidate, held_size));
  // Where the item really is, links followed, and every folder above it, so
  // no later removal takes it away.
  if (!remove) {
    // A clash name stays in the target's folder.
    add_path_and_above(landed_, path_join(path_parent(target_resolved), path_file_name(candidate)));
    moved_to_[path_key(source)] = candidate;
  }
  ++entries_;
}

void Carrier::set_aside_around(const std::string& folder, const std::string& resolved, const std::string& chosen) {
  std::vector<std::string> names;
  if (const int err = list_folder(folder, names)) throw_os_error(err);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string entry = path_join(folder, name), entry_resolved = path_join(resolved, name);
    struct stat st {};
    if (!stat_path(entry, st, false)) continue;  // gone meanwhile
    bool own = false, leads_to_own = false;
    for (const auto& f : app_folders_) {
      own = own || path_equal(f, entry_resolved);
      leads_to_own = leads_to_own || path_strictly_inside(f, entry_resolved);
    }
    if (own) continue;
    // An entry that cannot go (a name the journal cannot record, say) fails
    // alone: the others are set aside still. One whose journal write failed
    // stops the whole plan.
    try {
      if (leads_to_own && S_ISDIR(st.st_mode))
        set_aside_around(entry, entry_resolved, chosen);
      else
        move_item(entry, holding_place(entry, plan_.roots, holding_), true, st, {}, {}, chosen);
    } catch (const JournalError&) {
      throw;
    } catch (const std::exception& e) {
      errors.push_back(lossy_utf8(entry) + ": " + e.what());
    }
  }
}

void Carrier::open_or_throw(const std::string& path, const std::string& resolved, PlaceAt& at) const {
  const TrustedFolder* root = trusted_holding(path, trusted_);
  int err = root && !has_nul(path) ? open_place_in(*root, path_parent(resolved), path_file_name(path), at) : -1;
  if (err != 0 && err != ELOOP) err = root ? open_place(*root, path, at) : open_place(path_parent(path), path, at);
  if (err == ELOOP) throw Failure(kLinkOnTheWay);
  if (err != 0) throw_os_error(err);
}

void Carrier::make_folder_or_throw(const std::string& path) const {
  TrustedFolder own;
  const TrustedFolder* root = trusted_holding(path, trusted_);
  int err = root ? 0 : open_trusted(path_parent(path), own);
  const mode_t mode = path_starts_with(path, path_parent(holding_)) ? 0700 : 0777;
  if (err == 0) err = make_folder_beneath(root ? *root : own, path, LevelWalk::any, mode);
  if (err == ELOOP) throw Failure(kLinkOnTheWay);
  if (err != 0) throw_os_error(err);
}

std::string Carrier::where_now(const std::string& path) const {
  std::string now = path_key(path);
  for (size_t hops = 0; hops < moved_to_.size(); ++hops) {
    const auto parts = path_components(now);
    std::vector<std::string> heads;
    std::string head;
    for (const auto part : parts) {
      if (!head.empty() && head.back() != '/') head.push_back('/');
      head.append(part);
      heads.push_back(head);
    }
    bool followed = false;
    for (size_t n = heads.size(); n-- > 0 && !followed;) {
      const auto it = moved_to_.find(heads[n]);
      if (it == moved_to_.end()) continue;
      std::string next = path_key(it->second);
      for (size_t i = n + 1; i < parts.size(); ++i) next = path_join(next, parts[i]);
      now = std::move(next);
      followed = true;
    }
    if (!followed) break;
  }
  return now;
}

std::string Carrier::free_name(const std::string& target, unsigned& n) {
  std::string candidate = n <= 1 ? target : clash_name(target, n);
  while (path_exists(candidate, false)) {
    if (++n > 100000) throw Failure("no free name left for " + lossy_utf8(target));
    candidate = clash_name(target, n);
  }
  return candidate;
}

bool Carrier::make_parent_folders(const std::string& target) {
  std::vector<std::string> missing;
  for (std::string p = path_parent(target); !p.empty(); p = path_parent(p)) {
    if (path_exists(p, true)) break;
    missing.push_back(p);
    if (p == "/") break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    journal_.append(Entry::make_mkdir(*it));
    crash_point("before making a folder");
    make_folder_or_throw(*it);
    crash_point("after making a folder");
    note_touched(path_parent(*it));
  }
  return !missing.empty();
}

void Carrier::note_touched(std::string folder) {
  if (!folder.empty() && touched_seen_.insert(folder).second) touched_.push_back(std::move(folder));
}

}  // namespace sk
