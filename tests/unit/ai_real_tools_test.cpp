// The real command-line AI tools as a new user meets them: installed from npm
// (scripts/ai-tools), not signed in, and with no network, so none of them can
// reach its service. Each is started only through unshare -n.
#include <gtest/gtest.h>

#include "core/ai/tools.hpp"
#include "core/base/error.hpp"
#include "core/base/process.hpp"
#include "tests/support/failure.hpp"
#include "tests/unit/ai_fixture.hpp"

using namespace sk;
using namespace sk::testing;

namespace {

// Where scripts/ai-tools installs them.
fs::path tools_folder() {
  if (const char* dir = std::getenv("SWEEPKIN_AI_TOOLS_DIR"); dir != nullptr && *dir != '\0') return dir;
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache != '\0')
    return fs::path(cache) / "sweepkin/ai-tools";
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/nonexistent") / ".cache/sweepkin/ai-tools";
}

bool has_control(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  // The eight-bit controls, as UTF-8.
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) == 0xc2 && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9f)
      return true;
  return false;
}

ProcessSpec spec_with_no_network() { return discarding_output("unshare", {"-n", "true"}); }

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

TEST(AiRealTools, OfflineAndSignedOutEachSaysWhyInPlainText) {
  const fs::path bin = tools_folder() / "node_modules/.bin";
  if (!fs::exists(tools_folder() / "installed"))
    GTEST_SKIP() << "the real AI tools are not installed in " << tools_folder() << " (scripts/ai-tools installs them)";
  const std::string unshare = find_on_path("unshare");
  const std::string node = find_on_path("node");
  if (unshare.empty() || node.empty() || !run_process(spec_with_no_network()).success())
    GTEST_SKIP() << "no network namespace can be made here (unshare -n), so the real AI tools are not run";

  ToolFolder t;
  // Signed out means no key in the environment either; and a backtrace
  // setting of the machine's would bury the reason.
  ScopedEnv keys[] = {{"ANTHROPIC_API_KEY", std::nullopt}, {"OPENAI_API_KEY", std::nullopt},
                      {"CODEX_API_KEY", std::nullopt},     {"GEMINI_API_KEY", std::nullopt},
                      {"GOOGLE_API_KEY", std::nullopt},    {"RUST_BACKTRACE", std::nullopt},
                      {"RUST_LIB_BACKTRACE", std::nullopt}};
  // The tools' interpreter on the search path, and nothing else of ours.
  ScopedEnv path("PATH", t.bin().string() + ":" + fs::path(node).parent_path().string());
  struct Case {
    Provider p;
    const char* program;
    const char* reason;  // a piece of the tool's own reason, any case
  } cases[] = {
      {Provider::claude, "claude", "not logged in"},
      {Provider::codex, "codex", "not logged in"},
      {Provider::gemini, "gemini", "auth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    if (!fs::exists(bin / c.program)) {
      ADD_FAILURE() << "missing " << (bin / c.program);
      continue;
    }
    // The tool under its own name is a wrapper that gives it no network.
    write_file(t.bin() / c.program, "#!/bin/sh\nexec " + unshare + " -n " + (bin / c.program).string() + " \"$@\"\n",
               0755);
    const std::string label = provider_info(c.p).label;
    // The limit only catches a hang: offline, each fails within seconds.
    const std::string text = failure_of([&] { test_provider(c.p, std::chrono::minutes(5)); });
    EXPECT_EQ(text.rfind(label + " failed: ", 0), 0u) << text;
    EXPECT_NE(lower(text).find(c.reason), std::string::npos) << text;
    EXPECT_FALSE(has_control(text)) << text;
  }
}
