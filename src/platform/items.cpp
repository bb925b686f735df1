/*
 * Checks the paths a file manager is to show, stopping with a throw at the first bad one, and
 * spells a path as a file URI.
 */
#include "src/platform/items.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "core/base/error.hpp"
#include "core/base/paths.hpp"

namespace sk {

void check_items_to_reveal(const std::vector<std::string>& paths) {
  if (paths.empty()) throw Failure("no item to show");
  for (const auto& p : paths) {
    if (p.empty() || p[0] != '/') throw Failure("the path " + p + " is not absolute");
    struct stat st {};
    // lstat looks at a link itself, so a link whose target is gone still passes.
    if (::lstat(c_path(p), &st) != 0) throw_os_error(errno);
  }
}

std::string file_uri(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      // Works byte by byte: a space becomes %20, and a single quote %27, so reveal_items can put
      // the URI between single quotes.
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

}  // namespace sk
