#include <gtest/gtest.h>

#include <map>

#include "shell/permissions.hpp"

using namespace sk;
using namespace sk::shell;

namespace {

const AppContext& ctx() {
  static const AppContext c = build_app_context(builtin_config(), builtin_assets());
  return c;
}

std::string verdict(const std::string& window, const std::string& origin, const std::string& name,
                    const std::string& args = "{}", bool dev_server = false) {
  const auto r = refusal(ctx(), dev_server, Caller{window, origin}, name, json::parse(args));
  return r ? *r : "allowed";
}

const std::string app = "sweepkin://localhost";

}  // namespace

TEST(Permissions, TheGrantHoldsOneHundredCommandsForWindowMain) {
  ASSERT_EQ(ctx().capabilities.size(), 1u);
  const Capability& cap = ctx().capabilities[0];
  ASSERT_EQ(cap.windows.size(), 1u);
  EXPECT_EQ(cap.windows[0].text(), "main");
  EXPECT_EQ(cap.commands.size(), 100u);
  std::map<std::string, int> per_area;
  for (const auto& c : cap.commands) ++per_area[c.substr(0, c.find('|'))];
  const std::map<std::string, int> want = {
      {"app", 8},     {"event", 4},   {"image", 5},  {"menu", 22},  {"path", 8},    {"resources", 1}, {"tray", 12},
      {"webview", 4}, {"window", 28}, {"dialog", 1}, {"opener", 2}, {"process", 1}, {"updater", 4}};
  EXPECT_EQ(per_area, want);
  for (const char* c : {"dialog|open", "opener|open_url", "opener|reveal_item_in_dir", "process|restart",
                        "updater|check", "updater|download", "updater|install", "updater|download_and_install",
                        "event|listen", "event|unlisten", "event|emit", "path|resolve_directory", "app|version"})
    EXPECT_TRUE(cap.grants(c)) << c;
  EXPECT_EQ(cap.url_allow.size(), 4u);
}

TEST(Permissions, CallsByWindowOriginAndCommand) {
  struct Case {
    const char* window;
    std::string origin;
    const char* name;
    std::string want;
  } cases[] = {
      // What the page uses.
      {"main", app, "plugin:dialog|open", "allowed"},
      {"main", app, "plugin:opener|reveal_item_in_dir", "allowed"},
      {"main", app, "plugin:path|resolve_directory", "allowed"},
      {"main", app, "plugin:updater|check", "allowed"},
      {"main", app, "plugin:updater|download_and_install", "allowed"},
      {"main", app, "plugin:process|restart", "allowed"},
      {"main", app, "plugin:event|listen", "allowed"},
      {"main", app, "plugin:event|unlisten", "allowed"},
      // Defined by the plugins, never granted.
      {"main", app, "plugin:dialog|message", "dialog.message not allowed"},
      {"main", app, "plugin:dialog|ask", "dialog.ask not allowed"},
      {"main", app, "plugin:dialog|confirm", "dialog.confirm not allowed"},
      {"main", app, "plugin:dialog|save", "dialog.save not allowed"},
      {"main", app, "plugin:opener|open_path", "opener.open_path not allowed"},
      {"main", app, "plugin:process|exit", "process.exit not allowed"},
      {"main", app, "plugin:nothing|here", "nothing.here not allowed"},
      // The system's own commands need no grant, from any window of the app.
      {"main", app, "analyze_system", "allowed"},
      {"main", app, "core_info", "allowed"},
      {"other", app, "analyze_system", "allowed"},
      // Another window gets none of the shell's commands.
      {"other", app, "plugin:dialog|open", "dialog.open not allowed on window other"},
      {"mainx", app, "plugin:event|listen", "event.listen not allowed on window mainx"},
      {"", app, "plugin:event|listen", "event.listen not allowed on window "},
      // A page of any other origin gets nothing at all.
      {"main", "https://example.com", "analyze_system", "calls from https://example.com are not allowed"},
      {"main", "https://example.com", "plugin:dialog|open", "calls from https://example.com are not allowed"},
      {"main", "http://localhost:1420", "core_info", "calls from http://localhost:1420 are not allowed"},
      {"main", "sweepkin://evil", "core_info", "calls from sweepkin://evil are not allowed"},
      {"main", "", "core_info", "calls from this page are not allowed"},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(c.window, c.origin, c.name), c.want) << c.window << " " << c.name;
}

TEST(Permissions, DevelopmentServerCountsOnlyInDevelopmentBuilds) {
  EXPECT_EQ(verdict("main", "http://localhost:1420", "plugin:event|listen", "{}", true), "allowed");
  EXPECT_EQ(verdict("main", "http://localhost:1420", "core_info", "{}", true), "allowed");
  EXPECT_EQ(verdict("main", "http://localhost:1421", "core_info", "{}", true),
            "calls from http://localhost:1421 are not allowed");
  EXPECT_EQ(verdict("main", app, "core_info", "{}", true), "allowed");
}

TEST(Permissions, OpenUrlScope) {
  const auto open = [](const std::string& url) {
    return verdict("main", app, "plugin:opener|open_url", json::serialize(json::object{{"url", url}}));
  };
  for (const char* ok : {"mailto:someone@example.com", "tel:+4912345", "http://example.com", "https://example.com/a?b",
                         "https://", "mailto:"})
    EXPECT_EQ(open(ok), "allowed") << ok;
  for (const char* refused : {"file:///etc/passwd", "ftp://example.com", "javascript:alert(1)", "HTTPS://example.com",
                              " https://example.com", "sweepkin://localhost/index.html", "/etc/passwd", "",
                              "smb://server/share", "x-apple.systempreferences:com.apple"})
    EXPECT_EQ(open(refused), std::string("Not allowed to open url ") + refused) << refused;
  // A missing or malformed url is left to the command's own argument error.
  EXPECT_EQ(verdict("main", app, "plugin:opener|open_url", "{}"), "allowed");
  EXPECT_EQ(verdict("main", app, "plugin:opener|open_url", R"({"url":5})"), "allowed");
  // The scope applies to the granted window only.
  EXPECT_EQ(verdict("other", app, "plugin:opener|open_url", R"({"url":"https://x"})"),
            "opener.open_url not allowed on window other");
}
