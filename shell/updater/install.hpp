#pragma once
// Unpacking an update archive and putting the new program in place.
#include <string>
#include <string_view>

namespace sk::shell {

// Unpacks a gzip-compressed tar held in memory into the existing folder
// `target`. Every entry is checked before anything is written: an absolute
// path, a ".." component, a link whose target lies outside the folder, or a
// special file refuses the whole archive with a Failure.
void extract_tar_gz(std::string_view archive, const std::string& target);

// Whether a folder (its real path) belongs to the system's package manager:
// everything under /usr but /usr/local, which is the administrator's own.
bool managed_by_package_manager(std::string_view real_folder);

// Refuses, with a Failure, to replace the program at `install_path` when its
// folder belongs to the system's package manager (an update there would go
// behind the package manager's back; a new package updates it) or may not be
// written. Changes nothing.
void check_replaceable(const std::string& install_path);

// Replaces the program at `install_path` by the file of the same name at the
// top of the archive, atomically: the program is unpacked beside it and renamed
// over it. Refuses first as check_replaceable does. On any failure the
// installed program is left as it was and nothing unpacked stays behind.
void install_update(std::string_view archive, const std::string& install_path);

}  // namespace sk::shell
