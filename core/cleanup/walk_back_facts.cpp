// What a walk back asks of the disk beside the journal: whether an item the
// clean-up moved is gone for good rather than out of reach (`gone_from`), how
// many items an undo chose (`chosen_items`), and the size of a folder set
// aside (`tree_size`), which tells what a Trash client deleted of it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>

#include "core/base/mounts.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/cleanup/walk_back.hpp"

namespace sk {

namespace {

void add_below(int folder_fd, TreeSize& out) {
  struct Closer {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, Closer> dir(::fdopendir(folder_fd));
  if (!dir) {
    ::close(folder_fd);
    return;
  }
  while (const dirent* d = ::readdir(dir.get())) {
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir.get()), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ++out.entries;
    if (!S_ISDIR(st.st_mode)) {
      out.bytes += static_cast<uint64_t>(st.st_size);
      continue;
    }
    const int sub = ::openat(::dirfd(dir.get()), d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) add_below(sub, out);
  }
}

}  // namespace

namespace {

std::string real_path_of(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

}  // namespace

bool gone_from(const std::string& path, const std::string& within, uint64_t dev) {
  if (has_nul(path) || has_nul(within) || !path_strictly_inside(path, within)) return false;
  std::string there = path;
  struct stat st {};
  for (; ::lstat(there.c_str(), &st) != 0; there = path_parent(there))
    if (errno != ENOENT || !path_strictly_inside(there, within)) return false;
  if (!S_ISDIR(st.st_mode) || static_cast<uint64_t>(st.st_dev) != dev) return false;
  // A folder of the same disk mounted over the item's folder hides it as
  // well; the device does not tell that.
  const std::string real_there = real_path_of(there), real_within = real_path_of(within);
  if (real_there.empty() || real_within.empty()) return false;
  const std::vector<std::string> points = mount_points();
  return mount_holding(real_there, points) == mount_holding(real_within, points);
}

uint64_t chosen_items(const std::vector<Entry>& entries) {
  std::set<std::string> items;
  for (const Entry& e : entries)
    if (e.step == Step::begin) items.insert(path_key(e.part_of ? *e.part_of : e.from));
  return items.size();
}

TreeSize tree_size(const std::string& folder) {
  TreeSize out;
  if (has_nul(folder)) return out;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) add_below(fd, out);
  return out;
}

}  // namespace sk
