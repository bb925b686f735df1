// The services both systems share, and the choice of the native one.
#include "src/platform/platform.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/error.hpp"
#include "core/base/fileio.hpp"
#include "core/base/paths.hpp"
#include "core/base/system.hpp"
#include "sweepkin_config.hpp"

namespace sk {

// The name must be a single path component, so the answer lies directly in `folder`: "a/b", "."
// and ".." give an empty string, just as a missing item does.
std::string item_in_folder(const std::string& folder, const std::string& name) {
  if (folder.empty() || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return {};
  const std::string place = path_join(folder, name);
  if (!path_exists(place, true)) return {};
  return place;
}

// An unknown home folder throws before `dir` is looked at, so no caller gets a relative path such
// as "Desktop".
std::string Platform::standard_dir(StandardDir dir) const {
  const std::string home = home_dir();
  if (home.empty()) throw Failure("the home folder could not be found");
  switch (dir) {
    case StandardDir::home: return home;
    case StandardDir::desktop: return path_join(home, "Desktop");
    case StandardDir::download: return path_join(home, "Downloads");
    case StandardDir::document: return path_join(home, "Documents");
  }
  // Reached only by a value that none of the cases names.
  return home;
}

std::vector<std::string> Platform::trashed_from(const std::string&) const { return {}; }

// Returns 0 or the errno and never throws; a sync interrupted by a signal is started again.
int Platform::full_sync(int fd) const {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// A rename is durable only once the folder holding the entry is synced, so `FreedesktopTrash`
// calls this after moving an item.
int sync_folder(const Platform& platform, const std::string& folder) {
  // `c_str()` would end at the NUL, and "/a\0b" would sync "/a" instead.
  if (has_nul(folder)) return EINVAL;
  const Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno;
  return platform.full_sync(fd.get());
}

// The one place the system this program runs on is chosen: both
// implementations are compiled everywhere, and the program takes its own.
#ifdef __APPLE__
std::unique_ptr<Platform> make_native_platform() { return make_mac_platform(config::identifier); }
const char* native_system() { return "macos"; }
#else
std::unique_ptr<Platform> make_native_platform() { return make_linux_platform(config::identifier); }
const char* native_system() { return "linux"; }
#endif

}  // namespace sk
