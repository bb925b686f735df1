/*
 * Defines the two fact sets from string literals, so a reference to either stays good for the
 * whole run.
 */
#include "core/base/system_facts.hpp"

namespace sk {

const SystemFacts kMacFacts = {
    .ollama_label = "Ollama (on this Mac)",
    .view_settings_reason = "Finder view settings, recreated automatically",
    .installer_extensions = "dmg pkg exe msi iso",
    .cache_below_home = "Library/Caches",
    .system_folders = "/Applications /Library /System /bin /cores /dev /opt /private /sbin /usr",
    .open_below_system_folders = "/private/tmp /private/var/folders",
    .per_user_system_folders = "",
};

// Since /var is listed whole, a folder such as /var/home is the person's only through the open
// list below; a new exception under a listed folder belongs there too, as an absolute path.
const SystemFacts kLinuxFacts = {
    .ollama_label = "Ollama (on this computer)",
    .view_settings_reason = "Folder view settings left by macOS, not used here",
    .installer_extensions = "dmg pkg exe msi iso deb rpm appimage flatpak flatpakref snap",
    .cache_below_home = ".cache",
    .system_folders = "/bin /boot /dev /etc /lib /lib32 /lib64 /libx32 /opt /proc /run /sbin /snap /sys /usr /var",
    .open_below_system_folders = "/run/media /var/home /var/mnt /var/srv /var/tmp",
    .per_user_system_folders = "/run/user",
};

}  // namespace sk
