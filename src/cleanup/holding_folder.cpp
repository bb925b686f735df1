/*
 * Works out where a set-aside item goes inside the holding folder, keeps that folder's parent
 * private, and tells this session's holding folder from any other under the same name. Identity
 * rests on own_folder_id, the device and inode of a real folder the effective user owns.
 * holding_impostor compares that with the session's record, and both the search of the Trash and
 * the check in place go through it. check_holding_in_place readies the parent first and only then
 * judges the folder within.
 */
#include "src/cleanup/holding_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "core/base/crash_point.hpp"
#include "core/base/error.hpp"
#include "core/base/fileio.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "src/platform/platform.hpp"

namespace sk {

std::string clash_name(const std::string& path, unsigned n) {
  const std::string name(path_file_name(path));
  const size_t dot = name.rfind('.');
  // A leading dot does not start an extension: ".profile" gives ".profile (2)". Otherwise the last
  // dot splits the name, so "a.tar.gz" gives "a.tar (2).gz".
  const bool all_stem = dot == std::string::npos || dot == 0;
  const std::string stem = all_stem ? name : name.substr(0, dot);
  const std::string ext = all_stem ? std::string() : name.substr(dot);
  return path_join(path_parent(path), stem + " (" + std::to_string(n) + ")" + ext);
}

std::string holding_place(const std::string& path, const std::vector<std::string>& roots, const std::string& holding) {
  // The first root that holds the path wins, so with nested roots their order decides the place.
  // With root "/home/u/Pictures", "/home/u/Pictures/a/b.jpg" goes to "Pictures/a/b.jpg" in the
  // holding folder.
  for (const auto& root : roots) {
    const auto below = path_below(path, root);
    if (!below) continue;
    std::string out = holding;
    const std::string_view root_name = path_file_name(root);
    if (!root_name.empty()) out = path_join(out, root_name);
    for (std::string_view c : *below) out = path_join(out, c);
    return out;
  }
  return path_join(holding, path_file_name(path));
}

void remove_holding_parent(const Platform& platform) {
  const std::string parent = cleanup_places(platform).holding_parent();
  if (parent.empty() || has_nul(parent)) return;
  // rmdir refuses a folder that still has entries, so a parent holding another session's folder
  // stays.
  crash_point("before removing the holding parent");
  ::rmdir(parent.c_str());
  crash_point("after removing the holding parent");
}

void use_holding_parent(const std::string& parent, bool make) {
  if (parent.empty() || has_nul(parent)) throw Failure("no home folder");
  const std::string named = "“" + lossy_utf8(parent) + "”";
  if (make) {
    make_missing_folders(path_parent(parent));
    // EEXIST says only that the name is taken, perhaps by a file or a link; the lstat checks below
    // decide whether it will do.
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) throw_os_error(errno);
  }
  struct stat st {};
  if (::lstat(parent.c_str(), &st) != 0) {
    if (errno == ENOENT && !make) return;
    throw_os_error(errno);
  }
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
    throw Failure(named + " is not a real folder, so nothing was moved. Move it away and try again.");
  if (st.st_uid != ::geteuid())
    throw Failure(named + " belongs to another user, so nothing was moved. Move it away and try again.");
  // The mask takes in the setuid, setgid and sticky bits too, so 01700 is also brought back to
  // 0700.
  if ((st.st_mode & 07777) == 0700) return;
  // Changed through the folder itself, so a link put in its place meanwhile is not followed.
  Fd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    // A folder its owner took every right from cannot be opened; it is still theirs.
    if (errno != EACCES) throw_os_error(errno);
    if (::chmod(parent.c_str(), 0700) != 0) throw_os_error(errno);
    return;
  }
  struct stat now {};
  int err = ::fstat(fd.get(), &now) != 0 ? errno : 0;
  // The opened folder must be the one lstat judged, or the owner check above would speak for a
  // different folder.
  if (err == 0 && (now.st_dev != st.st_dev || now.st_ino != st.st_ino)) err = ESTALE;
  if (err == 0 && ::fchmod(fd.get(), 0700) != 0) err = errno;
  // The error is already kept in `err`, as closing the descriptor may change errno.
  fd.reset();
  if (err == ESTALE) throw Failure(named + " changed while it was being checked, so nothing was moved.");
  if (err != 0) throw_os_error(err);
}

std::optional<FolderId> own_folder_id(const std::string& path) {
  struct stat st {};
  if (has_nul(path) || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::nullopt;
  return FolderId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::optional<std::string> holding_impostor(const Session& session, const std::string& path) {
  const auto id = own_folder_id(path);
  if (id && (!session.holding_id || *id == *session.holding_id)) return std::nullopt;
  return "“" + lossy_utf8(path) +
         "” is not the holding folder this clean-up made: another was put in its place, so nothing was moved.";
}

TrashedHolding holding_in_trash(const Session& session, const Platform& platform) {
  const std::string name(path_file_name(session.holding));
  TrashedHolding out;
  std::string other;
  // The first folder that passes is kept and later ones are ignored. Of those refused, only the
  // first is remembered, to explain the failure if none passes.
  const auto take = [&](std::string found, bool inside) {
    if (found.empty() || out.found()) return;
    if (!holding_impostor(session, found)) {
      out.path = std::move(found);
      out.inside_parent = inside;
    } else if (other.empty()) {
      other = std::move(found);
    }
  };
  // The usual case, answered without reading the Trash's records.
  take(platform.trashed_item(name), false);
  if (out.found()) return out;
  for (std::string& f : platform.trashed_from(session.holding)) take(std::move(f), false);
  for (const std::string& parent : platform.trashed_from(path_parent(session.holding)))
    take(item_in_folder(parent, name), true);
  if (!out.found() && !other.empty()) out.impostor = holding_impostor(session, other);
  return out;
}

bool check_holding_in_place(const Session& session) {
  use_holding_parent(path_parent(session.holding), false);
  if (!path_exists(session.holding, false)) return false;
  if (auto why = holding_impostor(session, session.holding)) throw Failure(*why);
  return true;
}

}  // namespace sk
