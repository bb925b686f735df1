/*
 * Decides whether a page's call to a command may go ahead. refusal answers with the reason as
 * text, or nullopt when nothing here stands against the call. Its checks run from the caller's
 * origin, through the window and its capabilities, to the address for open_url, and the first that
 * fails gives the answer.
 */
#include "shell/permissions.hpp"

namespace sk::shell {

bool is_local_origin(const AppContext& ctx, bool dev_server, std::string_view origin) {
  if (origin == app_origin) return true;
  return dev_server && ctx.dev_url && origin == ctx.dev_url->origin();
}

// "plugin:opener|open_url" gives "opener|open_url"; a name without the prefix gives an empty key,
// which refusal lets through once the origin has passed.
std::string shell_command_key(std::string_view name) {
  constexpr std::string_view prefix = "plugin:";
  if (name.substr(0, prefix.size()) != prefix) return {};
  return std::string(name.substr(prefix.size()));
}

namespace {
// "opener|open_url" -> "opener.open_url"
std::string shown(std::string key) {
  if (const size_t bar = key.find('|'); bar != std::string::npos) key[bar] = '.';
  return key;
}
}  // namespace

std::optional<std::string> refusal(const AppContext& ctx, bool dev_server, const Caller& caller, std::string_view name,
                                   const json::value& args) {
  if (!is_local_origin(ctx, dev_server, caller.origin))
    return "calls from " + (caller.origin.empty() ? std::string("this page") : caller.origin) + " are not allowed";
  const std::string key = shell_command_key(name);
  if (key.empty()) return std::nullopt;  // one of the system's own commands

  bool window_known = false;
  const Capability* granting = nullptr;
  for (const Capability& cap : ctx.capabilities) {
    bool window = false;
    for (const Glob& g : cap.windows) window = window || g.matches(caller.window);
    if (!window) continue;
    // Kept apart from `granting` so that the message can tell an uncovered window from a command
    // that is not granted.
    window_known = true;
    if (cap.grants(key)) {
      granting = &cap;
      break;
    }
  }
  if (!window_known) return shown(key) + " not allowed on window " + caller.window;
  if (granting == nullptr) return shown(key) + " not allowed";

  if (key == "opener|open_url") {
    const json::object* o = args.if_object();
    const json::value* url = o ? o->if_contains("url") : nullptr;
    // A missing or malformed url is the command's own argument error.
    if (url == nullptr || !url->is_string()) return std::nullopt;
    const std::string_view text = url->get_string();
    bool in_scope = false;
    // Goes through the capabilities again, not just `granting`: the url may fit a pattern of a
    // later one that also covers this window and grants the command. Without a fitting pattern the
    // url is refused.
    for (const Capability& cap : ctx.capabilities) {
      bool window = false;
      for (const Glob& g : cap.windows) window = window || g.matches(caller.window);
      if (!window || !cap.grants(key)) continue;
      for (const Glob& g : cap.url_allow) in_scope = in_scope || g.matches(text);
    }
    if (!in_scope) return "Not allowed to open url " + std::string(text);
  }
  return std::nullopt;
}

}  // namespace sk::shell
