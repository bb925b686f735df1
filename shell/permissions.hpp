#pragma once
// Which calls a page may make. The system's own commands need no grant but,
// like the shell's own commands, are only taken from the application's own
// pages; the shell's commands also need a grant for the calling window, and
// opening a URL needs the URL to lie in the opener's scope.
#include <optional>
#include <string>
#include <string_view>

#include "shell/context.hpp"
#include "src/json/values.hpp"

namespace sk::shell {

// The page that sent a call.
struct Caller {
  std::string window;  // the window's label
  std::string origin;  // "scheme://host[:port]" of the page, empty when it has none
};

// The pages the shell takes calls from: its own scheme, and the development
// server when this build loads the page from it.
bool is_local_origin(const AppContext& ctx, bool dev_server, std::string_view origin);

// "plugin:opener|open_url" -> "opener|open_url"; empty for a system command.
std::string shell_command_key(std::string_view name);

// Nothing when the call may run, else the refusal the page gets.
std::optional<std::string> refusal(const AppContext& ctx, bool dev_server, const Caller& caller, std::string_view name,
                                   const json::value& args);

}  // namespace sk::shell
