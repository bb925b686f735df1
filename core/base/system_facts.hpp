#pragma once
// The few product facts in which the two desktops differ, kept as data: the
// rules take a set as an argument, so both systems' rules are compiled and
// tested on any machine, and only `this_system()` is chosen by the build
// (this_system_linux.cpp or this_system_macos.cpp).
#include <string_view>

namespace sk {

struct SystemFacts {
  // The local AI tool's label: whose machine it runs on.
  const char* ollama_label;
  // Why a ".DS_Store" file may go: a Mac's Finder makes it again; elsewhere it
  // is a leftover copied over from a Mac.
  const char* view_settings_reason;
  // The extensions of installers, lower-cased, separated by single spaces: a
  // Linux desktop installs from its own packages as well as from disk images
  // and setup files.
  std::string_view installer_extensions;
  // The person's cache folder, below the home.
  const char* cache_below_home;
  // The system's own folders (its programs, libraries, settings, kernel and
  // live state), where no clean-up works, and the folders below them that
  // hold the person's things after all (disks mounted for the person, and
  // what a system keeps under /var in place of /home, /mnt, /srv or /tmp).
  // Absolute paths separated by single spaces.
  std::string_view system_folders;
  std::string_view open_below_system_folders;
  // The system folders in which each user has a folder of their own, named by
  // their user number (/run/user/1000), where the desktop mounts the network
  // shares and devices it opens for them and the file picker offers them:
  // below the person's own, the person's things. Separated by single spaces.
  std::string_view per_user_system_folders;
};

extern const SystemFacts kMacFacts;
extern const SystemFacts kLinuxFacts;

// The facts of the system this program was built for.
const SystemFacts& this_system();

}  // namespace sk
