#include "core/cleanup/root_refusal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "core/base/fileio.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/cleanup/parent_resolver.hpp"

namespace sk {
namespace {

// Whether `at` holds for one of the folders listed (separated by single blanks).
template <typename At>
bool any_listed(std::string_view list, At at) {
  while (!list.empty()) {
    const size_t blank = list.find(' ');
    const std::string_view folder = list.substr(0, blank);
    if (!folder.empty() && at(folder)) return true;
    if (blank == std::string_view::npos) break;
    list.remove_prefix(blank + 1);
  }
  return false;
}

// Whether `path` is one of the folders listed or lies in one.
bool in_listed(const std::string& path, std::string_view list) {
  return any_listed(list, [&](std::string_view folder) { return path_starts_with(path, folder); });
}

// Whether `path` lies below the person's own folder in one of the per-user
// folders listed; the person's folder itself is the session's live state.
bool below_own_user_folder(const std::string& path, std::string_view list) {
  const std::string uid = std::to_string(::geteuid());
  return any_listed(list, [&](std::string_view folder) { return path_strictly_inside(path, path_join(folder, uid)); });
}

}  // namespace

std::optional<std::string> root_refusal(const std::string& root, const std::string& home, const SystemFacts& facts) {
  if (has_nul(root) || !is_absolute_path(root) || has_parent_component(root))
    return "“" + lossy_utf8(root) + "” is not written as a full folder path, which a clean-up needs";
  const std::string real = resolve_existing(root);
  // The person reads the folder as they chose it, and where a link led.
  const std::string named = path_equal(real, root)
                                ? "“" + lossy_utf8(root) + "”"
                                : "“" + lossy_utf8(root) + "”, which leads to “" + lossy_utf8(real) + "”,";
  if (path_equal(real, "/"))
    return named + " is the top folder of the whole system, and a clean-up works only in folders below it";
  // The home holds the person's things wherever a system keeps it, even in
  // one of its own folders (/var/home, a service's home in /var/lib).
  // A home at the top of the system (as some service accounts have) makes
  // nothing the person's.
  if (!home.empty()) {
    const std::string home_real = resolve_existing(home);
    if (!path_equal(home_real, "/") && path_starts_with(real, home_real)) return std::nullopt;
  }
  if (in_listed(real, facts.system_folders) && !in_listed(real, facts.open_below_system_folders) &&
      !below_own_user_folder(real, facts.per_user_system_folders))
    return named + " is one of the system's own folders, which a clean-up leaves alone";
  struct stat st {};
  if (stat_path(real, st, true) && st.st_uid != ::geteuid())
    return named + " belongs to another user, and a clean-up works only in your own folders";
  return std::nullopt;
}

}  // namespace sk
