#include "src/cleanup/holding_strays.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <set>

#include "core/base/beneath.hpp"
#include "core/base/error.hpp"
#include "core/base/fileio.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "src/cleanup/carry_out.hpp"

namespace sk {
namespace {

struct Sorting {
  std::set<std::string> held;  // new places of the items set aside, as path keys
  std::set<std::string> made;  // folders the session made, as path keys
};

bool real_folder_at(const std::string& path) {
  struct stat st {};
  return stat_path(path, st, false) && S_ISDIR(st.st_mode);
}

void find_strays(const std::string& folder, const Sorting& s, std::vector<std::string>& out) {
  struct Closer {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, Closer> dir(::opendir(c_path(folder)));
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent* d = ::readdir(dir.get())) {
    const std::string_view name = d->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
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

// Makes each missing folder above `path` up to `home`, from the top down; 0 or
// the errno. They are private, as the holding folders they stand for are.
int make_folders_above(const TrustedFolder& home, const std::string& path) {
  std::vector<std::string> missing;
  for (std::string p = path_parent(path); path_strictly_inside(p, home.path) && !real_folder_at(p); p = path_parent(p))
    missing.push_back(p);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (const int err = make_folder_beneath(home, *it, LevelWalk::any, 0700)) return err;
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
    std::string target = found;
    if (const auto below = path_below(stray, holding))
      for (std::string_view c : *below) target = path_join(target, c);
    int moved = opened != 0 ? opened : make_folders_above(top, target);
    if (moved == 0) {
      std::string free = target;
      for (unsigned n = 2; path_exists(free, false) && n < 100000; ++n) free = clash_name(target, n);
      moved = move_below(top, stray, free);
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

}  // namespace sk
