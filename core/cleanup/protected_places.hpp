#pragma once
// The protected places no clean-up may touch, and whether a path lies in one.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sk {

// Places that hold credentials, mail, libraries, browsers, the programs started
// at login and the like, relative to a home folder, pieces separated by "/".
inline constexpr std::array<std::string_view, 33> protected_locations = {
    ".ssh",
    ".gnupg",
    ".aws",
    ".azure",
    ".kube",
    ".docker",
    ".netrc",
    ".password-store",
    "Library/Keychains",
    "Library/Group Containers/2BUA8C4S2C.com.1password",
    "Library/Application Support/1Password",
    "Library/Application Support/Bitwarden",
    "Library/Application Support/KeePassXC",
    "Library/Mail",
    "Library/Messages",
    "Library/Calendars",
    "Library/Application Support/AddressBook",
    "Library/Group Containers/group.com.apple.notes",
    "Pictures/Photos Library.photoslibrary",
    "Music/Music",
    "Music/iTunes",
    "Library/Mobile Documents",
    "Library/CloudStorage",
    "Library/Application Support/Google/Chrome",
    "Library/Application Support/BraveSoftware",
    "Library/Application Support/Microsoft Edge",
    "Library/Application Support/Arc",
    "Library/Application Support/Firefox",
    "Library/Safari",
    ".claude",
    ".codex",
    ".git",
    ".config/autostart",
};

// True when the pieces of some protected location occur as a run of whole,
// consecutive components anywhere in the path (case-sensitive).
bool is_protected(std::string_view path);
// The first protected location (in table order) that the path lies in, or nothing.
std::optional<std::string_view> protected_location_of(std::string_view path);
// The first protected location whose run of pieces ends exactly at the last of
// these component texts: what a walk asks of each entry it meets, the folders
// above having been asked already.
std::optional<std::string_view> protected_location_ending(const std::vector<std::string>& parts);

}  // namespace sk
