#include "src/thumbnails.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <semaphore>
#include <thread>
#include <vector>

#include "core/base/base64.hpp"
#include "core/base/error.hpp"
#include "core/base/fileio.hpp"
#include "core/base/fresh_folder.hpp"
#include "core/base/hash.hpp"
#include "core/base/paths.hpp"
#include "core/base/system.hpp"
#include "src/platform/platform.hpp"

namespace sk {
namespace {

constexpr const char* kNoPreview = "no preview";

// The whole of a picture: its size is bounded by the maker's own limits.
std::string read_picture(int fd) {
  std::string bytes;
  if (const int err = read_all(fd, bytes); err != 0) throw_os_error(err);
  return bytes;
}

std::string data_url(const std::string& png) { return "data:image/png;base64," + base64_encode(png); }

// A cached picture, or nothing on a miss. An empty file is a miss too: a write
// cut short (a full disk, a crash) must not hide the picture for good.
std::optional<std::string> read_cached(const std::string& file) {
  const Fd fd(::open(c_path(file), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw_os_error(errno);
  }
  std::string bytes = read_picture(fd.get());
  if (bytes.empty()) return std::nullopt;
  // The modification time records the last use, for the size bound; access
  // times are not kept on many mounts. A failure only makes it look older.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  ::futimens(fd.get(), times);
  return bytes;
}

// Private pictures deserve a private folder, and the app's cache folder
// above it, which names what was scanned, is private too.
void make_thumbs_folder(const std::string& thumbs) { make_missing_folders(thumbs, 0700); }

// A fresh folder per call, so two calls for one picture never touch each
// other's work; it goes with everything in it on every way out.
// The first entry a listing yields, if any.
std::optional<std::string> first_entry(const std::string& folder) {
  std::vector<std::string> names;
  if (list_folder(folder, names) != 0 || names.empty()) return std::nullopt;
  return path_join(folder, names.front());
}

// The maker's picture, made private before it enters the cache. Anything but
// a regular file with content is no picture.
std::optional<std::string> take_picture(const std::string& file) {
  const Fd fd(::open(c_path(file), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ELOOP) return std::nullopt;
    throw_os_error(errno);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw_os_error(errno);
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  std::string bytes = read_picture(fd.get());
  if (bytes.empty()) return std::nullopt;
  // Where the file system keeps no modes, the 0700 folder still keeps others out.
  ::fchmod(fd.get(), 0600);
  return bytes;
}

// A picture another call put there first stays: it shows the same file at the
// same time and edge. Only an empty file (a miss) is replaced.
void move_into_cache(const std::string& made, const std::string& cache) {
  if (const int err = rename_noreplace(made, cache); err != EEXIST) {
    if (err != 0) throw_os_error(err);
    return;
  }
  struct stat st;
  if (::stat(c_path(cache), &st) == 0 && st.st_size > 0) return;
  if (::rename(c_path(made), c_path(cache)) != 0) throw_os_error(errno);
}

// Removes the least recently used pictures while they take more than `limit`
// bytes; `keep` (the one just made) stays. Failures leave files in place.
void keep_under_limit(const std::string& thumbs, const std::string& keep, uint64_t limit) {
  DIR* dir = ::opendir(c_path(thumbs));
  if (dir == nullptr) return;
  struct Picture {
    struct timespec used;
    uint64_t size;
    std::string name;
  };
  std::vector<Picture> pictures;
  uint64_t total = 0;
  const int dfd = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name.size() <= 4 || !name.ends_with(".png")) continue;
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const struct timespec used = modified_time(st);
    total += static_cast<uint64_t>(st.st_size);
    pictures.push_back({used, static_cast<uint64_t>(st.st_size), std::string(name)});
  }
  if (total > limit) {
    std::sort(pictures.begin(), pictures.end(), [](const Picture& a, const Picture& b) {
      if (a.used.tv_sec != b.used.tv_sec) return a.used.tv_sec < b.used.tv_sec;
      if (a.used.tv_nsec != b.used.tv_nsec) return a.used.tv_nsec < b.used.tv_nsec;
      return a.name < b.name;
    });
    for (const Picture& p : pictures) {
      if (total <= limit) break;
      if (p.name == keep) continue;
      if (::unlinkat(dfd, p.name.c_str(), 0) == 0 || errno == ENOENT) total -= p.size;
    }
  }
  ::closedir(dir);
}

// Makers decode whole pictures or start processes; one per processor, and no
// more than a few, keeps a page full of thumbnails from swamping the machine
// and bounds what their memory caps add up to.
std::counting_semaphore<>& maker_slots() {
  static std::counting_semaphore<> slots(thumbnail_makers_at_once());
  return slots;
}

class MakerSlot {
 public:
  MakerSlot() { maker_slots().acquire(); }
  ~MakerSlot() { maker_slots().release(); }
  MakerSlot(const MakerSlot&) = delete;
  MakerSlot& operator=(const MakerSlot&) = delete;
};

}  // namespace

uint32_t thumbnail_edge(std::optional<uint32_t> size) {
  if (!size) return 256;
  return std::clamp<uint32_t>(*size, 32, 1024);
}

std::string thumbnail_key(std::string_view path, uint64_t mtime, uint32_t edge) {
  Blake3 h;
  h.update(path);
  h.update("|" + std::to_string(mtime) + "|" + std::to_string(edge));
  return h.hex();
}

unsigned thumbnail_makers_at_once() { return std::clamp(std::thread::hardware_concurrency(), 1u, kMakersAtMost); }

std::string render_thumbnail(const std::string& path, uint32_t edge, const std::string& thumbs,
                             const Platform& platform) {
  struct stat st;
  if (::stat(c_path(path), &st) != 0) throw_os_error(errno);
  const uint64_t mtime = unix_seconds(modified_time(st));
  const std::string key = thumbnail_key(path, mtime, edge);
  const std::string name = key + ".png";
  const std::string cache = path_join(thumbs, name);
  if (auto hit = read_cached(cache)) return data_url(*hit);

  make_thumbs_folder(thumbs);
  const MakerSlot slot;
  // A call for the same picture may have finished while this one waited.
  if (auto hit = read_cached(cache)) return data_url(*hit);
  const FreshFolder temp(thumbs, "tmp-" + key + "-");
  const bool made = platform.make_thumbnail(path, edge, temp.path());
  const std::optional<std::string> entry = first_entry(temp.path());
  if (!made || !entry) throw Failure(kNoPreview);
  const std::optional<std::string> png = take_picture(*entry);
  if (!png) throw Failure(kNoPreview);
  move_into_cache(*entry, cache);
  keep_under_limit(thumbs, name, kThumbnailCacheLimit);
  return data_url(*png);
}

}  // namespace sk
