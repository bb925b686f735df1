#include "src/cleanup/holding_strays.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>

#include "core/base/beneath.hpp"
#include "core/base/crash_point.hpp"
#include "core/base/error.hpp"
#include "core/base/fileio.hpp"
#include "core/base/mounts.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "src/cleanup/holding_folder.hpp"

namespace sk {
namespace {

// How far a taken name is numbered before giving up.
constexpr unsigned kMostClashNames = 100000;

struct Sorting {
  std::set<std::string> held;  // new places of the items set aside, as path keys
  std::set<std::string> made;  // folders the session made, as path keys
};

bool real_folder_at(const std::string& path) {
  struct stat st {};
  return stat_path(path, st, false) && S_ISDIR(st.st_mode);
}

void find_strays(const std::string& folder, const Sorting& s, std::vector<std::string>& out) {
  std::vector<std::string> names;
  if (list_folder(folder, names) != 0) return;
  for (const std::string& name : names) {
    const std::string path = path_join(folder, name);
    const std::string key = path_key(path);
    if (s.held.count(key) != 0) continue;
    if (s.made.count(key) != 0 && real_folder_at(path))
      find_strays(path, s, out);
    else
      out.push_back(path);
  }
}

// Renames `from` to `to`, both below `home`, through no link; 0 or the errno.
int move_below(const TrustedFolder& home, const std::string& from, const std::string& to) {
  PlaceAt at, into;
  if (const int err = open_place(home, from, at)) return err;
  if (const int err = open_place(home, to, into)) return err;
  return rename_place(at, into);
}

// Finds, below `found`, the folder for a stray that lay at `below` under the
// holding folder, and makes what is missing of it: each level is taken as it
// stands when it is a real folder, made when its name is free, and numbered
// when something else stands there (a file where a folder is needed), at
// whatever level. `folder` is set to it; 0 or the errno. The folders made
// are private, as the holding folders they stand for are.
int folder_for(const TrustedFolder& home, const std::string& found, const std::vector<std::string_view>& below,
               std::string& folder) {
  std::vector<std::string_view> levels{path_file_name(found)};
  if (!below.empty()) levels.insert(levels.end(), below.begin(), below.end() - 1);
  folder = path_parent(found);
  for (const std::string_view name : levels) {
    const std::string want = path_join(folder, name);
    std::string at = want;
    for (unsigned n = 2; !real_folder_at(at); ++n) {
      if (!path_exists(at, false)) {
        crash_point("before making a folder for the person's files");
        if (const int err = make_folder_beneath(home, at, LevelWalk::any, 0700)) return err;
        crash_point("after making a folder for the person's files");
        break;
      }
      if (n > kMostClashNames) return EEXIST;
      at = clash_name(want, n);
    }
    folder = std::move(at);
  }
  return 0;
}

}  // namespace

StraysTaken take_out_strays(const std::vector<Entry>& entries, const std::string& holding, const std::string& home) {
  StraysTaken out;
  if (home.empty() || !path_strictly_inside(holding, home) || !real_folder_at(holding)) return out;
  Sorting s;
  for (const Entry& e : entries) {
    if (e.step == Step::begin && e.remove) s.held.insert(path_key(e.to));
    if (e.step == Step::mkdir) s.made.insert(path_key(e.path));
  }
  std::vector<std::string> strays;
  find_strays(holding, s, strays);
  if (strays.empty()) return out;

  TrustedFolder top;
  const std::string base = path_join(home, kFoundFolderName);
  std::string found = base;
  for (unsigned n = 2; path_exists(found, false) && !real_folder_at(found) && n < 1000; ++n)
    found = clash_name(base, n);
  const int opened = open_trusted(home, top);
  for (const std::string& stray : strays) {
    const auto below = path_below(stray, holding);
    std::string folder;
    int moved = opened != 0 ? opened : folder_for(top, found, below ? *below : std::vector<std::string_view>{}, folder);
    if (moved == 0) {
      const std::string target = path_join(folder, path_file_name(stray));
      std::string free = target;
      for (unsigned n = 2; path_exists(free, false) && n < kMostClashNames; ++n) free = clash_name(target, n);
      crash_point("before taking out a file of the person's");
      moved = move_below(top, stray, free);
      crash_point("after taking out a file of the person's");
    }
    if (moved == 0)
      ++out.moved;
    else
      out.failures.push_back(lossy_utf8(stray) + ": could not be taken out of the holding folder, " +
                             os_error_text(moved));
  }
  if (out.moved > 0) {
    const std::string where = "~/" + lossy_utf8(path_file_name(found));
    out.notes.push_back(out.moved == 1 ? "1 item you had put in the holding folder is now in " + where
                                       : std::to_string(out.moved) +
                                             " items you had put in the holding folder are now in " + where);
  }
  return out;
}

std::string disk_inside(const std::string& holding) {
  if (has_nul(holding)) return {};
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(holding.c_str(), nullptr), &std::free);
  if (!real) return {};
  return mount_at_or_below(real.get(), mount_points());
}

}  // namespace sk
