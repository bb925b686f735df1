#include "core/cleanup/journal_entries.hpp"

#include <sys/stat.h>

#include "core/base/fileio.hpp"
#include "core/base/paths.hpp"

namespace sk {

const char* step_tag(Step s) {
  switch (s) {
    case Step::mkdir: return "mkdir";
    case Step::begin: return "begin";
    case Step::done: return "done";
    case Step::committed: return "committed";
    case Step::rolled_back: return "rolled_back";
    case Step::reopened: return "reopened";
    case Step::merged: return "merged";
    case Step::swapped: return "swapped";
  }
  return "";
}

bool journal_finished(const std::vector<Entry>& entries) {
  return !entries.empty() && (entries.back().step == Step::committed || entries.back().step == Step::rolled_back);
}

namespace {

// Whether the item recorded by a `begin` stands at its new place.
bool ours_at(const Entry& e, const std::string& place, struct stat* st) {
  if (!stat_path(place, *st, false)) return false;
  return !e.ino || static_cast<uint64_t>(st->st_ino) == *e.ino;
}

}  // namespace

InPlace items_in_place(const std::vector<Entry>& entries) {
  InPlace out;
  for (const Entry& e : entries) {
    struct stat st {};
    if (e.step != Step::begin || !ours_at(e, e.to, &st)) continue;
    // Without a recorded inode, an item back at its former place is not here.
    if (!e.ino && ::lstat(c_path(e.from), &st) == 0) continue;
    ++(e.remove ? out.held : out.moved);
  }
  return out;
}

}  // namespace sk
