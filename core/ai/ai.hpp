#pragma once
// The AI assistant: the four command-line AI tools, how they are found and run,
// the prompts put to them and how their answers are read, the grouping of loose
// files by meaning and the clean-up pick. Every failure is a Failure whose text
// the person reads.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/analyze/organize.hpp"
#include "core/records.hpp"

namespace sk {

// ---- The tools ----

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
const ProviderInfo& provider_info(Provider p);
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

// The first model that the ollama program at `path` lists. With a time limit,
// a listing that runs longer is stopped and gives nothing.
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
// and in a fresh folder private to the person (under $XDG_RUNTIME_DIR when that
// is theirs alone, else their cache folder), removed when the run ends.
// Throws Failure with "<label> is not installed", "no Ollama model installed",
// "No private folder could be made for the AI tool to work in: <reason>",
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

// The AppleScript that opens Terminal running the tool's fixed sign-in command.
std::string sign_in_script(Provider p);

// ---- Reading answers ----

struct ReplyGroup {
  std::string name;
  std::string why;
  std::vector<uint64_t> files;  // line numbers of the batch, from 1, unchecked
  std::string suggest;
  std::string if_deleted;
};
struct Reply {
  std::vector<ReplyGroup> groups;
};

struct MergeFolder {
  std::string name;
  std::string why;
  std::vector<uint64_t> groups;
  std::string suggest;
  std::string if_deleted;
};
struct MergeReply {
  std::vector<MergeFolder> folders;
};

struct PickKeep {
  uint64_t n = 0;
  std::string why;
};
struct PickReply {
  std::string summary;
  std::vector<uint64_t> clean;
  std::vector<PickKeep> keep;
};

// Reads the answer from its first "{" through its last "}" as one value of T
// (Reply, MergeReply or PickReply); nothing when that fails in any way.
template <class T>
std::optional<T> parse_json_reply(std::string_view answer);

inline constexpr const char* kNotValidJson = "the AI reply was not valid JSON";

// ---- The clean-up pick ----

struct PickItem {
  std::string path;
  uint64_t size = 0;
  std::string reason;
};

struct PickResult {
  std::vector<std::string> clean;
  std::vector<std::pair<std::string, std::string>> keep;  // path, reason
  std::string summary;
};

inline constexpr std::size_t kPickLimit = 150;

// The prompt for the first kPickLimit items; `home` is shown as "~".
std::string pick_prompt(const std::string& title, const std::vector<PickItem>& items,
                        const std::optional<std::string>& home);
// Asks the tool which items can go; throws Failure with the run's error or
// kNotValidJson.
PickResult pick_cleanup(Provider p, const std::string& title, const std::vector<PickItem>& items);

// ---- Grouping loose files ----

// One numbered line of a grouping prompt and the files it stands for
// (indices into the run's file list).
struct PromptLine {
  std::vector<std::size_t> files;
  std::string text;
};

// One proposed folder.
struct AiGroup {
  std::string name;
  std::string why;
  std::vector<std::string> paths;
  std::string suggest;
  std::string if_deleted;
  uint64_t bytes = 0;
};

// The payload of the "ai-progress" event.
struct AiProgress {
  std::string stage;
  std::vector<std::string> groups;
  uint64_t done = 0;
  uint64_t total = 0;
};
// Called from the run's thread and from batch threads; must be safe from any.
using ProgressFn = std::function<void(AiProgress)>;

std::string file_line(const FileEntry& f);
std::string name_prefix(std::string_view file_name, std::string_view kind);
std::vector<PromptLine> prompt_lines(const std::vector<FileEntry>& files, bool detailed);

std::string existing_preamble(const std::vector<ExistingFolder>& existing);
// The prompt of one batch; lines are numbered from 1.
std::string batch_prompt(const std::vector<const PromptLine*>& lines, const std::string& preamble, bool clusters);
std::string merge_prompt(const std::vector<AiGroup>& groups, const std::string& preamble);

// Asks the tool to merge 16 or more groups; any failure keeps them as they are.
std::vector<AiGroup> merge_groups(std::vector<AiGroup> groups, Provider p, const std::string& preamble);

// Tool processes of one grouping that run at the same time, at most.
inline constexpr std::size_t kMaxToolsAtOnce = 8;

// Starts one worker thread; may throw when the system has none to give.
using StartThread = std::function<std::thread(std::function<void()>)>;

// Groups the files by meaning; throws Failure with the last batch error or
// "nothing to sort" when no batch succeeded.
std::vector<AiGroup> categorize(Provider p, bool detailed, const std::vector<FileEntry>& files,
                                const std::vector<ExistingFolder>& existing, const ProgressFn& progress,
                                const StartThread& start_thread = {});

// The AI organize style: the grouping's folders planned into moves like the
// rule styles'. Throws Failure as categorize does.
Style ai_style(Provider p, bool detailed, const std::vector<FileEntry>& files, const std::vector<std::string>& roots,
               const std::vector<ExistingFolder>& existing, const ProgressFn& progress);

}  // namespace sk
