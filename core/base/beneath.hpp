#pragma once
// Renaming, making and removing below a trusted folder without being led
// elsewhere by a link: the item's folder is found by name once, must really lie
// inside the trusted folder, and is then opened again level by level from there
// without following any link; the call works on that open folder. A folder
// swapped for a link in between stops the call instead of sending it outside.
// Like the other wrappers these answer 0 or an error number and never throw.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/base/fileio.hpp"

struct stat;

namespace sk {

// How the levels below the trusted folder are opened: `any` takes the kernel's
// one call that refuses every link where it has it (Linux 5.6 on) and falls
// back on `per_level`, one level at a time with O_NOFOLLOW, which is the only
// way on macOS.
enum class LevelWalk { any, per_level };

// A folder reached that way and the name of an item in it.
struct PlaceAt {
  Fd folder;
  std::string name;
};

// The innermost of `roots` that holds `path` strictly; the path's own folder
// when none does (which is then trusted as named).
std::string trusted_root(const std::string& path, const std::vector<std::string>& roots);

// A trusted folder opened once, as named (links and all: it is the person's
// own way to it). Items are reached from the folder it was then, even after a
// link has taken its path.
struct TrustedFolder {
  std::string path;  // as named
  std::string real;  // where it really was when opened
  Fd fd;
};
// 0 or the errno.
int open_trusted(const std::string& path, TrustedFolder& out);
// The innermost of `roots` that holds `path` strictly, or nothing.
const TrustedFolder* trusted_holding(const std::string& path, const std::vector<TrustedFolder>& roots);

// Opens the folder that holds `path`, reached from `root`. 0 or the errno:
// ELOOP when the folder really lies outside `root`, or when a link has taken
// the place of one of the levels between them since the folder was found.
int open_place(const TrustedFolder& root, const std::string& path, PlaceAt& out, LevelWalk walk = LevelWalk::any);
// The same for a caller that has just found where the item's folder really is
// (`real_folder`, every link resolved) for checks of its own: the folder is
// not resolved a second time. `name` is the item's own name in it.
int open_place_in(const TrustedFolder& root, const std::string& real_folder, std::string_view name, PlaceAt& out,
                  LevelWalk walk = LevelWalk::any);
// The same from a trusted folder opened for this call only.
int open_place(const std::string& root, const std::string& path, PlaceAt& out, LevelWalk walk = LevelWalk::any);

// The item's own status (a link is not followed); 0 or the errno.
int stat_place(const PlaceAt& at, struct stat& st);

// Renames without ever replacing what stands at `to` (see rename_noreplace).
int rename_place(const PlaceAt& from, const PlaceAt& to);
// Swaps the items at two places in one step (see exchange_at).
int exchange_places(const PlaceAt& a, const PlaceAt& b);

// Makes the folder `path` (permission bits `mode` before the mask) in its
// existing parent, reached from `root` as open_place does. A real folder that
// already stands there is fine; anything else there is EEXIST.
int make_folder_beneath(const TrustedFolder& root, const std::string& path, LevelWalk walk = LevelWalk::any,
                        mode_t mode = 0777);

// Removes the file, or the empty folder, at `path`, reached from `root` as
// open_place does.
int remove_file_beneath(const std::string& root, const std::string& path);
int remove_folder_beneath(const std::string& root, const std::string& path);

}  // namespace sk
