#pragma once
// The four command-line AI tools: which they are, how they are found, run and
// tested, and how the person signs in to one. Every failure is a Failure whose
// text the person reads.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/system_facts.hpp"

namespace sk {

// In this order in every list of them.
enum class Provider : uint8_t { claude, codex, gemini, ollama };
inline constexpr std::array<Provider, 4> kProviders = {Provider::claude, Provider::codex, Provider::gemini,
                                                       Provider::ollama};

struct ProviderInfo {
  const char* id;           // its JSON id
  const char* label;        // what the person reads
  const char* program;      // the program file name looked for
  const char* login;        // the fixed sign-in command
  const char* install_url;  // where to get it
  const char* name;         // the tool's own name, for plain sentences about it
};
const ProviderInfo& provider_info(Provider p, const SystemFacts& facts = this_system());
std::optional<Provider> provider_from_id(std::string_view id);

// One tool as the front end sees it; the fixed texts come from provider_info.
struct ProviderStatus {
  Provider id = Provider::claude;
  std::string path;  // empty when not found
  bool installed = false;
};

// The first regular file (links followed) named `program` in the folders of
// PATH, then ~/.local/bin, /opt/homebrew/bin, /usr/local/bin, ~/.npm-global/bin
// and ~/.bun/bin; nothing when none is.
std::optional<std::string> find_tool(std::string_view program);

// The first model that the ollama program at `path` lists, run in a fresh
// private folder as run_tool's runs are. With a time limit, a listing that
// runs longer is stopped and gives nothing; so does one that has no folder.
std::optional<std::string> first_ollama_model(const std::string& path,
                                              std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// An environment variable as text: empty when unset or not UTF-8. The tools
// are found and run by the person's environment, and the pick shows their home.
std::string env_text(const char* name);

// All four tools, found or not.
std::vector<ProviderStatus> detect_providers();

// The tools that can be used now: found, and for ollama with a model listed
// within `ollama_limit`.
std::vector<ProviderStatus> usable_providers(std::chrono::milliseconds ollama_limit);

// Runs the tool once with the prompt on its standard input and answers its
// whole standard output (invalid UTF-8 replaced). The tool runs in a process
// group of its own, ended whole when the run ends and when this process does,
// and in a fresh folder private to the person, removed when the run ends. That
// folder is made in the first of $XDG_RUNTIME_DIR, the Mac's per-user
// temporary folder and the person's cache folder that is private all the way
// up: it and every folder above it belong to the person or to root and no one
// else may write in them (a tool reads settings from every folder above its
// own). Throws Failure with "<label> is not installed", "no Ollama model
// installed", "No private folder could be made for the AI tool to work in:
// <why each was passed over>",
// "<label> failed: <reason>" (the last line of stderr, or of stdout when stderr
// has none, without control characters), "<name> needs <interpreter>, which
// was not found.", "<label> did not answer within a minute." (only with a time
// limit) or an operating-system error text.
std::string run_tool(Provider p, const std::string& prompt,
                     std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// The last line of a tool's standard error, as its failure text shows it.
std::string last_error_line(std::string_view err);

inline constexpr const char* kTestPrompt = "Reply with exactly: OK";
// "Connected", or throws Failure with the run's error, "Unexpected reply: …"
// or, when the tool has not answered within `time_limit`, "<label> did not
// answer within a minute.".
std::string test_provider(Provider p, std::chrono::milliseconds time_limit);
// The check test_provider makes of a reply; nothing when it is connected.
std::optional<std::string> unexpected_reply(std::string_view reply);

// The folder the sign-in's terminal starts in: "sweepkin-sign-in", private,
// in the base run_tool's folders are made in, made when missing and kept.
// Throws Failure "No private folder could be made for the sign-in to run in:
// <why>".
std::string sign_in_folder();

// The AppleScript that opens Terminal running the tool's fixed sign-in command
// in the folder given as its one argument (sign_in_folder).
std::string sign_in_script(Provider p);

}  // namespace sk
