#include "core/cleanup/refusals.hpp"

#include <cerrno>
#include <climits>

#include "core/base/error.hpp"
#include "core/base/fileio.hpp"

namespace sk {

bool has_control_character(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

std::optional<std::string> destination_name_refused(const std::string& to, bool taken) {
  const auto parts = path_components(to);
  const std::string_view name = parts.empty() ? std::string_view() : parts.back();
  for (const auto part : parts)
    if (part.size() > NAME_MAX) return "a name in its new place is longer than " + std::to_string(NAME_MAX) + " bytes";
  if (taken && name.size() + kClashRoom > NAME_MAX)
    return "its new name is taken, and with a number added to keep both it would be longer than " +
           std::to_string(NAME_MAX) + " bytes";
  if (to.size() + (taken ? kClashRoom : 0) >= PATH_MAX)
    return std::string("its new path is longer than the system allows");
  if (has_control_character(name)) return std::string("its new name holds a line break or another control character");
  return std::nullopt;
}

size_t holding_length(const std::string& source, const std::vector<std::string>& roots, const std::string& holding) {
  if (holding.empty()) return 0;
  for (const auto& root : roots) {
    const auto below = path_below(source, root);
    if (!below) continue;
    size_t length = holding.size() + 1 + path_file_name(root).size();
    for (const auto part : *below) length += 1 + part.size();
    return length;
  }
  return 0;
}

std::optional<std::string> unreadable_reason(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return std::nullopt;
    case EACCES:
    case EPERM: return std::string("the folder it lies in cannot be read, so it cannot be moved");
    case ENAMETOOLONG: return std::string("its path is longer than the system allows");
    default: return "it cannot be read: " + os_error_text(err);
  }
}

std::string first_existing_from(std::string folder, struct stat& st) {
  while (!folder.empty() && !stat_path(folder, st, true)) {
    std::string up = path_parent(folder);
    if (up == folder) return {};
    folder = std::move(up);
  }
  return folder;
}
std::string first_existing_above(const std::string& path, struct stat& st) {
  return first_existing_from(path_parent(path), st);
}

}  // namespace sk
