#include "core/base/system_facts.hpp"

namespace sk {

const SystemFacts kMacFacts = {
    .ollama_label = "Ollama (on this Mac)",
    .view_settings_reason = "Finder view settings, recreated automatically",
    .installer_extensions = "dmg pkg exe msi iso",
    .cache_below_home = "Library/Caches",
};

const SystemFacts kLinuxFacts = {
    .ollama_label = "Ollama (on this computer)",
    .view_settings_reason = "Folder view settings left by macOS, not used here",
    .installer_extensions = "dmg pkg exe msi iso deb rpm appimage flatpak flatpakref snap",
    .cache_below_home = ".cache",
};

}  // namespace sk
