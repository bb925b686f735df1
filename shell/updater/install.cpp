/*
 * Unpacks a gzip-compressed tar into a new folder beside the installed program and renames the
 * program found there over the old one. install_update first asks check_replaceable whether the
 * folder may be changed, then extract_tar_gz reads the archive twice: once to check the entries,
 * once to write them. The order then matters: the new file gets its mode and is synced before the
 * rename, and the folder is synced after it. Errors surface as exceptions, and those before the
 * rename leave the installed program untouched.
 */
#include "shell/updater/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/fileio.hpp"
#include "core/base/fresh_folder.hpp"
#include "core/base/paths.hpp"

namespace sk::shell {
namespace {

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;

// The reader keeps pointing into data and copies none of it, so the bytes must outlive the Reader.
Reader open_reader(std::string_view data) {
  Reader r(archive_read_new(), archive_read_free);
  if (!r) throw Failure("the archive library could not start");
  archive_read_support_filter_gzip(r.get());
  archive_read_support_format_tar(r.get());
  if (archive_read_open_memory(r.get(), data.data(), data.size()) != ARCHIVE_OK)
    throw Failure(std::string("the update archive cannot be read: ") + archive_error_string(r.get()));
  return r;
}

// Drops empty and "." components but keeps ".." for the callers to judge: "./a//b/" gives "a" and
// "b". The views point into p.
std::vector<std::string_view> split_path(std::string_view p) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= p.size()) {
    const size_t slash = p.find('/', start);
    const std::string_view part =
        p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// A path inside the archive's folder: relative and without "..".
bool safe_path(std::string_view p) {
  if (p.empty() || p[0] == '/') return false;
  for (auto part : split_path(p))
    if (part == "..") return false;
  return !split_path(p).empty();
}

// A symbolic link stays inside when its target, read from the link's own
// folder, never climbs above the archive's folder.
bool link_stays_inside(std::string_view entry, std::string_view target) {
  if (target.empty() || target[0] == '/') return false;
  // The walk starts in the link's folder. For the entry "lib/x/link", the target "../../a" goes
  // from lib/x up to the top and down to "a", which is allowed; "../../../a" needs one step up
  // more than there is and fails.
  std::vector<std::string_view> at = split_path(entry);
  if (!at.empty()) at.pop_back();
  for (auto part : split_path(target)) {
    if (part != "..") {
      at.push_back(part);
    } else {
      if (at.empty()) return false;
      at.pop_back();
    }
  }
  return true;
}

// The archive's own folder, as tar names it when made from inside it ("./"):
// it is the target, which already exists, so nothing is written for it.
bool is_top_folder(archive_entry* e) {
  const char* raw = archive_entry_pathname(e);
  return raw != nullptr && raw[0] != '\0' && raw[0] != '/' && split_path(raw).empty() &&
         archive_entry_filetype(e) == AE_IFDIR && archive_entry_hardlink(e) == nullptr;
}

void check_entry(archive_entry* e) {
  if (is_top_folder(e)) return;
  const char* raw = archive_entry_pathname(e);
  const std::string path = raw ? raw : "";
  if (!safe_path(path)) throw Failure("the update archive holds an unsafe path: " + path);
  // Comes before the type switch because a hard link names another entry by its path from the
  // archive's top, not from its own folder, so safe_path applies instead of link_stays_inside.
  if (const char* hard = archive_entry_hardlink(e)) {
    if (!safe_path(hard))
      throw Failure("the update archive holds a link that leaves its folder: " + path + " -> " + hard);
    return;
  }
  switch (archive_entry_filetype(e)) {
    case AE_IFREG:
    case AE_IFDIR: return;
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(e);
      if (target == nullptr || !link_stays_inside(path, target))
        throw Failure("the update archive holds a link that leaves its folder: " + path + " -> " +
                      (target ? target : ""));
      return;
    }
    default: throw Failure("the update archive holds a special file: " + path);
  }
}

std::string real_path(const std::string& p) {
  char buf[PATH_MAX];
  if (::realpath(c_path(p), buf) == nullptr) throw_os_error(errno);
  return buf;
}

void sync_path(const std::string& p, int flags) {
  const Fd fd(::open(c_path(p), flags | O_CLOEXEC));
  if (!fd) throw_os_error(errno);
  if (::fsync(fd.get()) != 0) throw_os_error(errno);
}

}  // namespace

void extract_tar_gz(std::string_view data, const std::string& target) {
  // First pass: every header is checked before a byte is written.
  {
    Reader r = open_reader(data);
    archive_entry* e = nullptr;
    // ARCHIVE_WARN still delivers a usable entry, so it continues the loop; the value that ends it
    // tells the archive's end from an error.
    int rc;
    while ((rc = archive_read_next_header(r.get(), &e)) == ARCHIVE_OK || rc == ARCHIVE_WARN) check_entry(e);
    if (rc != ARCHIVE_EOF)
      throw Failure(std::string("the update archive cannot be read: ") + archive_error_string(r.get()));
  }

  // The extraction refuses to write through links, so the folder's own path
  // is given without any.
  const std::string root = real_path(target);
  Reader r = open_reader(data);
  std::unique_ptr<archive, decltype(&archive_write_free)> disk(archive_write_disk_new(), archive_write_free);
  // No option forbids absolute paths, since the entries are moved under root and would then be
  // refused. Permissions are not requested either, so the umask applies to them; install_update
  // sets the program's mode itself.
  archive_write_disk_set_options(
      disk.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  archive_entry* e = nullptr;
  int rc;
  while ((rc = archive_read_next_header(r.get(), &e)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
    check_entry(e);
    if (is_top_folder(e)) continue;
    // The path and a hard link's target are both counted from the archive's top, so both move
    // under root. A symbolic link's target stays as it is, being relative to the link's folder.
    archive_entry_set_pathname(e, path_join(root, archive_entry_pathname(e)).c_str());
    if (const char* hard = archive_entry_hardlink(e)) archive_entry_set_hardlink(e, path_join(root, hard).c_str());
    if (archive_write_header(disk.get(), e) < ARCHIVE_WARN)
      throw Failure(std::string("the update cannot be unpacked: ") + archive_error_string(disk.get()));
    const void* block;
    size_t size;
    la_int64_t offset;
    int d;
    while ((d = archive_read_data_block(r.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(disk.get(), block, size, offset) < ARCHIVE_WARN)
        throw Failure(std::string("the update cannot be unpacked: ") + archive_error_string(disk.get()));
    }
    if (d != ARCHIVE_EOF)
      throw Failure(std::string("the update archive cannot be read: ") + archive_error_string(r.get()));
    if (archive_write_finish_entry(disk.get()) < ARCHIVE_WARN)
      throw Failure(std::string("the update cannot be unpacked: ") + archive_error_string(disk.get()));
  }
  if (rc != ARCHIVE_EOF)
    throw Failure(std::string("the update archive cannot be read: ") + archive_error_string(r.get()));
  // Closing sets folder times held back until the contents were written. Here even a warning is a
  // failure, unlike in the loop above.
  if (archive_write_close(disk.get()) != ARCHIVE_OK)
    throw Failure(std::string("the update cannot be unpacked: ") + archive_error_string(disk.get()));
}

bool managed_by_package_manager(std::string_view real_folder) {
  return path_starts_with(real_folder, "/usr") && !path_starts_with(real_folder, "/usr/local");
}

void check_replaceable(const std::string& install_path) {
  const std::string name(path_file_name(install_path));
  if (name.empty()) throw Failure("the installed program's path " + install_path + " names no file");
  const std::string parent = path_parent(install_path);
  // Links are resolved first, so a path that leads into /usr through one is recognised too.
  // Without a parent the current folder is meant.
  const std::string dir = real_path(parent.empty() ? std::string(1, '.') : parent);
  if (managed_by_package_manager(dir))
    throw Failure("the program in " + dir +
                  " was installed by the system's package manager: install the new version's package through it");
  // Root passes every permission check, so for root the folder's own mode
  // decides: a folder made read-only is not written behind its owner's back.
  bool writable = ::faccessat(AT_FDCWD, c_path(dir), W_OK, AT_EACCESS) == 0;
  if (writable && ::geteuid() == 0) {
    struct stat st {};
    writable = ::stat(c_path(dir), &st) == 0 && (st.st_mode & S_IWUSR) != 0;
  }
  if (!writable) throw Failure("the program's folder " + dir + " cannot be written, so the update cannot be put there");
}

void install_update(std::string_view archive_data, const std::string& install_path) {
  check_replaceable(install_path);
  const std::string name(path_file_name(install_path));
  const std::string parent = path_parent(install_path);
  const std::string dir = parent.empty() ? std::string(1, '.') : parent;

  // Made in the program's own folder because rename cannot cross file systems.
  const FreshFolder staging_folder(dir, ".sweepkin-update-");
  const std::string& staging = staging_folder.path();

  extract_tar_gz(archive_data, staging);
  const std::string fresh = path_join(staging, name);
  struct stat st {};
  // lstat does not follow links, so a symbolic link or folder bearing the program's name is
  // refused.
  if (::lstat(c_path(fresh), &st) != 0 || !S_ISREG(st.st_mode))
    throw Failure("the update archive holds no program named " + name);
  if (::chmod(c_path(fresh), 0755) != 0) throw_os_error(errno);
  // The contents must reach the disk before the name does: otherwise a power cut after the rename
  // could leave an empty program.
  sync_path(fresh, O_RDONLY);
  // A running process keeps the old file, and a new start gets either the old or the new program
  // whole.
  if (::rename(c_path(fresh), c_path(install_path)) != 0) throw_os_error(errno);
  sync_path(dir, O_RDONLY | O_DIRECTORY);
}

}  // namespace sk::shell
