#pragma once
// The operating-system services that differ between macOS and Linux. Both
// implementations are compiled everywhere, so each can be tested on any machine.
#include <memory>
#include <string>
#include <vector>

namespace sk {

// The person's standard folders.
enum class StandardDir { home, desktop, download, document };

class Platform {
 public:
  virtual ~Platform() = default;
  // "macos" or "linux".
  virtual const char* name() const = 0;
  // The application's data and cache folders; empty when no home folder is known.
  virtual std::string app_data_dir() const = 0;
  virtual std::string app_cache_dir() const = 0;

  // The path of a standard folder; throws Failure when no home folder is known.
  virtual std::string standard_dir(StandardDir dir) const = 0;
  // Hands an address to the person's default program for it, without waiting.
  // Throws Failure when that program cannot be started.
  virtual void open_url(const std::string& url) const = 0;
  // Shows absolute paths of existing items in the file manager, selected where
  // it can. Throws Failure with the reason when it cannot.
  virtual void reveal_items(const std::vector<std::string>& paths) const = 0;
  // Folders a scan never enters besides the fixed skip rules (absolute paths;
  // what lies below them is not entered either).
  virtual std::vector<std::string> never_scanned() const { return {}; }
};

std::unique_ptr<Platform> make_mac_platform(std::string identifier);
std::unique_ptr<Platform> make_linux_platform(std::string identifier);
// The platform this program was built for.
std::unique_ptr<Platform> make_native_platform();

}  // namespace sk
