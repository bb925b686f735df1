#pragma once
// The application context: everything about the application that is fixed when
// the program is built (identity, window, front end, updater, permissions,
// icon, embedded files), checked and assembled once at start-up.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"
#include "shell/matching.hpp"
#include "shell/updater/semver.hpp"

namespace sk::shell {

struct WindowConfig {
  std::string label;
  std::string url;  // the page: a path of the asset table without its "/"
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
};

// One grant of the shell's own commands.
struct Capability {
  std::string identifier;
  std::vector<Glob> windows;
  bool local = true;                  // only the application's own pages
  std::vector<std::string> commands;  // "area|command", sorted
  std::vector<Glob> url_allow;        // the opener's scope

  bool grants(std::string_view command) const;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
};

struct AppContext {
  std::string product_name;
  Semver version;
  std::string version_text;
  std::string identifier;
  std::string description;
  std::string package_name;
  std::optional<Url> dev_url;
  std::vector<WindowConfig> windows;
  UpdaterConfig updater;
  std::vector<Capability> capabilities;
  int icon_width = 0, icon_height = 0;
  std::string icon_rgba;
  const AssetTable* assets = nullptr;
};

// The built-in configuration, as the build wrote it.
struct BuiltinConfig {
  std::string_view json;
  std::string_view icon_rgba;
};
const BuiltinConfig& builtin_config();

// Checks and assembles the context; throws Failure naming the malformed value.
AppContext build_app_context(const BuiltinConfig& config, const AssetTable& assets);

// The scheme the embedded files are served under, and the origin of the page.
inline constexpr const char* app_scheme = "sweepkin";
inline constexpr const char* app_origin = "sweepkin://localhost";

}  // namespace sk::shell
