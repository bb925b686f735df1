#pragma once
// The carrier: one operation of a checked plan after another, each under the
// journal, each checked again against what earlier ones changed on the way.
// Which entry goes before which step: the order at the head of carry_out.hpp.
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/beneath.hpp"
#include "core/base/mounts.hpp"
#include "core/cleanup/plan_check.hpp"
#include "src/cleanup/journal.hpp"

namespace sk {

class Platform;

// Syncs a folder, best effort; an empty path names none.
void sync_quietly(const Platform& platform, const std::string& folder);

// The holding folder and the folder above it are real folders of the home
// folder, or not there yet: a link in their place would send held items
// wherever it points.
void check_holding_folders(const std::string& holding);

// Carries out the operations of a checked plan, one after another.
class Carrier {
 public:
  Carrier(Journal& journal, const Platform& platform, const Plan& plan, const OwnPlaces& own,
          const std::string& holding);

  // Chosen items carried out (a split one once), split items, and the entries those became.
  uint64_t moved = 0;
  uint64_t held = 0;
  uint64_t split = 0;
  uint64_t parts = 0;
  // Each entry of a folder set aside entry by entry that could not go, its
  // path and why, in the order met; the others went on.
  std::vector<std::string> errors;

  // Syncs each folder that a rename or a made folder touched, once, after the
  // last operation (step 4 of the order at the head of carry_out.hpp).
  void sync_touched();

  void carry_out(const PlanOp& op);

 private:
  // Renames one item to its target (or a clash name of it) under the journal.
  // `resolved` and `to_resolved`: the source and the target through
  // resolve_parents, when the caller has just found them; empty, found here.
  // `part_of`: the item the person chose, when this is one entry of it.
  void move_item(const std::string& source, const std::string& target, bool remove, const struct stat& st,
                 const std::string& resolved = {}, const std::string& to_resolved = {},
                 const std::optional<std::string>& part_of = {});

  // Sets aside every entry of a real folder but the app's own folders, going
  // into the folders that lead to one; `resolved` is the folder's real path,
  // `chosen` the item of the plan that holds them all.
  void set_aside_around(const std::string& folder, const std::string& resolved, const std::string& chosen);

  // A path under none of the roots (never so in a checked plan) is reached
  // from its own folder. `resolved`: the path through resolve_parents, found
  // for this operation; when its folder cannot be opened, the path is resolved
  // again, so the error is the one that folder gives now; but not past a link
  // met on the way, which, resolved afresh, could lead into another folder of
  // the root that no check saw.
  void open_or_throw(const std::string& path, const std::string& resolved, PlaceAt& at) const;

  // What is set aside is the person's alone: every folder made in the holding
  // folder, and the holding folders themselves, are private.
  void make_folder_or_throw(const std::string& path) const;

  // Where an item of the scan stands now that this clean-up's moves have
  // run: the move of the item itself or of a folder above it, followed as
  // often as moves took it further.
  std::string where_now(const std::string& path) const;

  // The target itself when it is free, else the first free clash name after n.
  std::string free_name(const std::string& target, unsigned& n);

  // Every missing folder above the target, from the top down, each under its
  // own `mkdir` entry. Answers whether any was missing.
  bool make_parent_folders(const std::string& target);

  void note_touched(std::string folder);

  Journal& journal_;
  const Platform& platform_;
  const Plan& plan_;
  const std::string& holding_;
  // The folders the plan's paths are reached from: its roots and the home folder.
  std::vector<TrustedFolder> trusted_;
  // The roots and the app's own places, each resolved once before anything moves.
  ResolvedPlaces places_;
  // Where the moves landed, links followed, and every folder above.
  std::unordered_set<std::string> landed_;
  // Folders in which items were renamed or folders made, each once, in the order met.
  std::vector<std::string> touched_;
  std::unordered_set<std::string> touched_seen_;
  std::vector<std::string> app_folders_;  // real paths of the app's cache and data folders
  // The mount points, read again before a folder moves only when they changed.
  MountWatch mounts_;
  // Each carried-out move: its source in normal form, and where it went.
  std::unordered_map<std::string, std::string> moved_to_;
  uint64_t entries_ = 0;  // renames made
};

}  // namespace sk
