#pragma once
// The operating-system services that differ between macOS and Linux. Both
// implementations (linux.cpp, mac.cpp) are compiled everywhere, so each can be
// tested on any machine; platform.cpp alone picks the one the program uses.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sk {

enum class Provider : uint8_t;  // core/ai/tools.hpp

// The person's standard folders.
enum class StandardDir { home, desktop, download, document };

// Where a whole-home scan takes the size it expects to walk: the used space of
// the volume (where the home folder has that volume to itself), or the total of
// the last saved scan of the home folder (where it shares one with the system).
enum class HomeEstimate { volume_used, last_saved_scan };

class Platform {
 public:
  virtual ~Platform() = default;
  // "macos" or "linux".
  virtual const char* name() const = 0;
  // The application's data and cache folders; empty when no home folder is known.
  virtual std::string app_data_dir() const = 0;
  virtual std::string app_cache_dir() const = 0;

  // Writes one PNG picture of the file at `path`, `edge` pixels on its longer
  // side, into the empty folder `out_dir`, and answers whether the maker
  // reported success. Throws Failure with the system's text when no maker can
  // be started.
  virtual bool make_thumbnail(const std::string& path, uint32_t edge, const std::string& out_dir) const = 0;
  // Opens the file in the desktop's preview without waiting for it. Throws
  // Failure when the viewer cannot be started.
  virtual void quick_look(const std::string& path) const = 0;
  // Whether the process may read the places the system keeps private.
  virtual bool full_disk_access() const = 0;
  // Shows the settings where that access is granted, without waiting. Throws
  // Failure when they cannot be opened.
  virtual void open_full_disk_access_settings() const = 0;
  // Opens a terminal window running the tool's fixed sign-in command, without
  // waiting for it; throws Failure with the system's text when nothing starts.
  virtual void open_sign_in(Provider p) const = 0;

  // The path of a standard folder; throws Failure when no home folder is known.
  // Both systems use the same names below home (never localized ones), so a
  // folder chip and a whole-home scan mean the same folders.
  virtual std::string standard_dir(StandardDir dir) const;
  // Hands an address to the person's default program for it, without waiting.
  // Throws Failure when that program cannot be started.
  virtual void open_url(const std::string& url) const = 0;
  // Shows absolute paths of existing items in the file manager, selected where
  // it can. Throws Failure with the reason when it cannot.
  virtual void reveal_items(const std::vector<std::string>& paths) const = 0;

  // The person's Trash folder (a clean-up never reaches into it); empty when no
  // home folder is known.
  virtual std::string trash_dir() const = 0;
  // Every Trash folder that may take what move_to_trash sends from the home
  // folder, trash_dir() first (a clean-up reaches into none of them).
  virtual std::vector<std::string> trash_dirs() const { return {trash_dir()}; }
  // Moves one item, as a whole and under its own name, into the Trash (on
  // Linux, the Trash of the item's own disk); throws Failure with the reason.
  // Never copies.
  virtual void move_to_trash(const std::string& path) = 0;
  // Where the item that went to the Trash under `name` lies now; empty when the
  // Trash holds nothing of that name.
  virtual std::string trashed_item(const std::string& name) const = 0;
  // Why what is set aside in `folder` (which need not exist yet) could not go
  // to the Trash, in words, foreseen without changing anything; empty when it can.
  virtual std::string trash_refusal(const std::string& /*folder*/) const { return {}; }
  // Takes an item that trashed_item or trashed_from found back to `dest`,
  // never replacing what stands there; throws Failure with the reason.
  virtual void restore_from_trash(const std::string& trashed, const std::string& dest) = 0;
  // Where the items the Trash took from the place `original` lie now, in
  // every Trash folder of trash_dirs(), by the record it keeps of each item's
  // former place (the person may have sent them there by hand, under whatever
  // name the Trash gave them); none when it holds none.
  virtual std::vector<std::string> trashed_from(const std::string& original) const;
  // Flushes an open file or folder to the storage device itself (fsync unless
  // the system has a stronger sync); 0 or the errno.
  virtual int full_sync(int fd) const;
  virtual HomeEstimate home_estimate() const { return HomeEstimate::volume_used; }
  // Folders a scan never enters besides the fixed skip rules (absolute paths;
  // what lies below them is not entered either).
  virtual std::vector<std::string> never_scanned() const { return {}; }
};

// Starts osascript with the AppleScript that has Terminal run the sign-in
// command, as one argument after "-e". Shared by both platforms.
void start_terminal_sign_in(Provider p);

// Flushes a folder's entries (a file just created or renamed in it); 0 or the
// errno. Callers treat it as best effort: the files they rely on carry their own syncs.
int sync_folder(const Platform& platform, const std::string& folder);

// The path of the item called `name` directly inside `folder` when one exists;
// empty for a missing folder, a missing item, or a name that is not a plain
// single component (so a name can never reach outside the folder).
std::string item_in_folder(const std::string& folder, const std::string& name);

std::unique_ptr<Platform> make_mac_platform(std::string identifier);
std::unique_ptr<Platform> make_linux_platform(std::string identifier);
// The platform this program was built for.
std::unique_ptr<Platform> make_native_platform();
// Its name, as Platform::name() spells it: "linux" or "macos".
const char* native_system();

}  // namespace sk
