#include "core/base/fresh_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/base/error.hpp"
#include "core/base/paths.hpp"

namespace sk {

FreshFolder::FreshFolder(const std::string& parent, std::string_view prefix) {
  std::string pattern = path_join(parent, std::string(prefix) + "XXXXXX");
  c_path(pattern);
  if (::mkdtemp(pattern.data()) == nullptr) throw_os_error(errno);
  path_ = std::move(pattern);
}

FreshFolder::~FreshFolder() { remove_tree(path_); }

void remove_tree(const std::string& path) {
  if (path.empty() || has_nul(path)) return;
  std::error_code ec;
  if (std::filesystem::remove_all(path, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
  // A child process may have made a folder unwritable, which keeps what it
  // holds: open each up (links are not followed) and try again.
  ::chmod(path.c_str(), 0700);
  for (auto it = std::filesystem::recursive_directory_iterator(
           path, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  std::filesystem::remove_all(path, ec);
}

}  // namespace sk
