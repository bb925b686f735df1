// The AI tools. In this order:
//   1. Their table and finding a tool: on PATH, then in the folders
//      installers use, with a script whose interpreter is missing told
//      apart (`locate_tool`, `missing_interpreter`), and a failed run's
//      reason in words (`failure_reason`).
//   2. Registry and discovery (`provider_info`, `find_tool`,
//      `detect_providers`, `usable_providers`).
//   3. Runner: each run in a fresh private folder of its own
//      (`run_folders_base`, `make_run_folder`), the sign-in folder, and the
//      run (`run_tool`).
//   4. Connection test and sign-in (`test_provider`, `sign_in_script`).
// Reading their answers lives in replies.cpp, the clean-up pick in pick.cpp
// and the grouping of loose files in grouping.cpp.
#include "core/ai/tools.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/base/error.hpp"
#include "core/base/fileio.hpp"
#include "core/base/fresh_folder.hpp"
#include "core/base/paths.hpp"
#include "core/base/process.hpp"
#include "core/ai/text.hpp"
#include "core/base/text.hpp"

namespace sk {
namespace {

using ProviderTable = std::array<ProviderInfo, kProviders.size()>;

// Ollama runs on the person's own machine, named as that system names it.
constexpr ProviderTable provider_table(const char* ollama_label) {
  return {{
      {"claude", "Claude", "claude", "claude", "https://docs.anthropic.com/en/docs/claude-code/overview", "Claude"},
      {"codex", "ChatGPT (Codex)", "codex", "codex login", "https://github.com/openai/codex", "Codex"},
      {"gemini", "Gemini", "gemini", "gemini", "https://github.com/google-gemini/gemini-cli", "Gemini"},
      {"ollama", ollama_label, "ollama", "ollama pull llama3.2", "https://ollama.com/download", "Ollama"},
  }};
}

}  // namespace

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !is_valid_utf8(v)) return {};
  return v;
}

namespace {

bool is_regular_file(const std::string& candidate) {
  struct stat st;
  return stat_path(candidate, st, true) && S_ISREG(st.st_mode);
}

// The folders searched after PATH, where installers put tools that an app
// started from the desktop does not have on its PATH.
std::vector<std::string> fallback_folders(const std::string& home) {
  return {home + "/.local/bin", "/opt/homebrew/bin", "/usr/local/bin", home + "/.npm-global/bin", home + "/.bun/bin"};
}

struct FoundTool {
  std::string path;
  std::string folder;
  bool in_fallback = false;  // found in one of fallback_folders, not on PATH
};

std::optional<FoundTool> locate_tool(std::string_view program) {
  const std::string search = env_text("PATH");
  std::vector<std::string> on_path;
  // Every entry counts as written: an empty one names the root folder.
  size_t start = 0;
  for (;;) {
    const size_t colon = search.find(':', start);
    on_path.push_back(search.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  const std::vector<std::string> fallback = fallback_folders(env_text("HOME"));
  const auto try_folders = [&](const std::vector<std::string>& folders, bool in_fallback) -> std::optional<FoundTool> {
    for (const std::string& folder : folders) {
      std::string candidate = folder + "/" + std::string(program);
      if (is_regular_file(candidate)) return FoundTool{std::move(candidate), folder, in_fallback};
    }
    return std::nullopt;
  };
  if (auto found = try_folders(on_path, false)) return found;
  return try_folders(fallback, true);
}

// Our environment with `name` set to `value`, for one child.
void set_in_env(std::vector<std::string>& env, const std::string& name, const std::string& value) {
  const std::string prefix = name + "=";
  std::erase_if(env, [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; });
  env.push_back(prefix + value);
}

std::vector<std::string> our_env() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

std::string base_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool is_executable_file(const std::string& path) { return is_regular_file(path) && ::access(path.c_str(), X_OK) == 0; }

// The interpreter a script names on its first line when it cannot be found
// with the PATH the script ran with; nothing for a program that is no script
// or whose interpreter is there.
std::optional<std::string> missing_interpreter(const std::string& script, const std::string& search) {
  std::ifstream in(script, std::ios::binary);
  std::string first(256, '\0');
  in.read(first.data(), static_cast<std::streamsize>(first.size()));
  first.resize(static_cast<size_t>(in.gcount()));
  if (first.compare(0, 2, "#!") != 0) return std::nullopt;
  first = first.substr(2, first.find('\n') == std::string::npos ? std::string::npos : first.find('\n') - 2);
  std::istringstream words(first);
  std::string interpreter;
  words >> interpreter;
  if (interpreter.empty()) return std::nullopt;
  if (base_name(interpreter) != "env") {
    if (is_executable_file(interpreter)) return std::nullopt;
    return base_name(interpreter);
  }
  // "env [-S] [options] program": the program is looked up on the PATH.
  std::string program;
  while (words >> program && program.front() == '-') {
  }
  if (program.empty() || program.front() == '-' || program.find('=') != std::string::npos) return std::nullopt;
  size_t start = 0;
  for (;;) {
    const size_t colon = search.find(':', start);
    const std::string folder = search.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!folder.empty() && is_executable_file(folder + "/" + program)) return std::nullopt;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return program;
}

// The name people know an interpreter by.
std::string interpreter_name(const std::string& program) {
  if (program == "node" || program == "nodejs") return "Node.js";
  if (program == "bun") return "Bun";
  if (program == "deno") return "Deno";
  if (program.rfind("python", 0) == 0) return "Python";
  return program;
}

// The last line with more than white space, trimmed; empty when none has.
std::string last_written_line(std::string_view text) {
  while (!text.empty()) {
    const size_t nl = text.rfind('\n');
    const std::string_view line = nl == std::string_view::npos ? text : text.substr(nl + 1);
    std::string shown = ai_text::trim(ai_text::without_controls(line, " "));
    if (!shown.empty()) return shown;
    if (nl == std::string_view::npos) break;
    text.remove_suffix(text.size() - nl);
  }
  return {};
}

// Why the tool failed, in words the page can show: the last line of its
// standard error, or, when that says nothing, the last line of its standard
// output (where some tools print "Not logged in").
std::string failure_reason(const ProcessResult& r) {
  std::string line = ai_text::without_controls(last_error_line(lossy_utf8(r.err)), " ");
  if (!ai_text::trim(line).empty()) return line;
  std::string from_out = last_written_line(lossy_utf8(r.out));
  return from_out.empty() ? line : from_out;
}

// Runs the job in a fresh folder of its own, removed when it ends.
ProcessResult run_in_run_folder(ProcessSpec job);

}  // namespace

// ---- Registry and discovery ----

const ProviderInfo& provider_info(Provider p, const SystemFacts& facts) {
  static const ProviderTable mac = provider_table(kMacFacts.ollama_label);
  static const ProviderTable linux_table = provider_table(kLinuxFacts.ollama_label);
  return (&facts == &kMacFacts ? mac : linux_table)[static_cast<size_t>(p)];
}

std::optional<Provider> provider_from_id(std::string_view id) {
  for (Provider p : kProviders)
    if (id == provider_info(p).id) return p;
  return std::nullopt;
}

std::optional<std::string> find_tool(std::string_view program) {
  if (std::optional<FoundTool> found = locate_tool(program)) return std::move(found->path);
  return std::nullopt;
}

std::optional<std::string> first_ollama_model(const std::string& path,
                                              std::optional<std::chrono::milliseconds> time_limit) {
  ProcessSpec job;
  job.program = path;
  job.args = {"list"};
  job.time_limit = time_limit;
  job.own_group = true;
  ProcessResult r;
  try {
    r = run_in_run_folder(std::move(job));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // A listing cut short by the time limit is not trusted, even in part.
  if (r.timed_out) return std::nullopt;
  const std::string out = lossy_utf8(r.out);
  const size_t first_end = out.find('\n');
  if (first_end == std::string::npos) return std::nullopt;
  const size_t second_end = out.find('\n', first_end + 1);
  std::string_view second = std::string_view(out).substr(
      first_end + 1, second_end == std::string::npos ? std::string_view::npos : second_end - first_end - 1);
  if (second_end != std::string::npos && !second.empty() && second.back() == '\r') second.remove_suffix(1);
  const auto words = ai_text::words(second);
  if (words.empty()) return std::nullopt;
  return std::string(words.front());
}

std::vector<ProviderStatus> detect_providers() {
  std::vector<ProviderStatus> all;
  for (Provider p : kProviders) {
    ProviderStatus s;
    s.id = p;
    s.path = find_tool(provider_info(p).program).value_or("");
    s.installed = !s.path.empty();
    all.push_back(std::move(s));
  }
  return all;
}

std::vector<ProviderStatus> usable_providers(std::chrono::milliseconds ollama_limit) {
  std::vector<ProviderStatus> usable;
  for (ProviderStatus& s : detect_providers()) {
    if (!s.installed) continue;
    if (s.id == Provider::ollama && !first_ollama_model(s.path, ollama_limit)) continue;
    usable.push_back(std::move(s));
  }
  return usable;
}

// ---- Runner ----

namespace {

// Why a run's folder may not be made in `folder`, in words naming the folder
// at fault; nothing when it may, with `resolved` set to the folder with its
// links resolved. The folder must be a real folder of ours that no one else
// may write in, and every folder above it, up to the root, must belong to us
// or to root and be as closed, as OpenSSH judges the folders of a key. A tool
// reads settings and instructions (".env", "CLAUDE.md") from its working
// folder and from every folder above it, and a sticky bit keeps no one from
// adding a file of their own there: below /tmp is never private.
std::optional<std::string> not_private(const std::string& folder, std::string& resolved) {
  const std::string shown = lossy_utf8(folder);
  char real[PATH_MAX];
  if (!is_absolute_path(folder)) return shown + ": not a full path";
  if (::realpath(folder.c_str(), real) == nullptr) return shown + ": " + os_error_text(errno);
  const uid_t us = ::geteuid();
  for (std::string at = real;; at = path_parent(at)) {
    struct stat st;
    const bool base = at == real;
    const std::string where = base ? shown : lossy_utf8(at) + ", above " + shown + ",";
    if (!stat_path(at, st, false)) return where + ": " + os_error_text(errno);
    if (!S_ISDIR(st.st_mode)) return where + " is not a folder";
    if (st.st_uid != us && (base || st.st_uid != 0)) return where + " belongs to another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return where + " can be changed by other users";
    if (at == "/" || at.empty()) break;
  }
  resolved = real;
  return std::nullopt;
}

// The person's cache folder, made (private) when it is missing.
std::string cache_folder() {
  std::string cache = env_text("XDG_CACHE_HOME");
  if (!is_absolute_path(cache)) {
    const std::string home = env_text("HOME");
    if (!is_absolute_path(home)) throw Failure("the home folder is not known");
    cache = path_join(home, this_system().cache_below_home);
  }
  try {
    make_missing_folders(cache, 0700);
  } catch (const Failure& e) {
    throw Failure(lossy_utf8(cache) + ": " + e.what());
  }
  return cache;
}

// Where each run's folder is made: the first of the runtime folder, the
// per-user temporary folder the Mac gives each person and the cache folder
// that is private all the way up (not_private), links resolved. Throws
// Failure naming why each was passed over when none is.
std::string run_folders_base() {
  std::vector<std::string> candidates;
  if (const std::string runtime = env_text("XDG_RUNTIME_DIR"); !runtime.empty()) candidates.push_back(runtime);
#ifdef _CS_DARWIN_USER_TEMP_DIR
  char buf[1024];
  const size_t n = ::confstr(_CS_DARWIN_USER_TEMP_DIR, buf, sizeof buf);
  if (n > 0 && n <= sizeof buf) candidates.emplace_back(buf, n - 1);
#endif
  std::string refusals;
  const auto refused = [&](const std::string& why) { refusals += (refusals.empty() ? "" : "; ") + why; };
  for (const std::string& candidate : candidates) {
    std::string resolved;
    if (auto why = not_private(candidate, resolved)) {
      refused(*why);
      continue;
    }
    return resolved;
  }
  try {
    std::string resolved;
    auto why = not_private(cache_folder(), resolved);
    if (!why) return resolved;
    refused(*why);
  } catch (const Failure& e) {
    refused(e.what());
  }
  throw Failure(refusals);
}

const std::string kNoPrivateFolder = "No private folder could be made for the AI tool to work in: ";

// One run's working folder: fresh, made by us with mode 0700 under a folder
// of the person's own, and removed with everything in it when the run ends.
// The tool trusts and reads only what is here, which is nothing.
FreshFolder make_run_folder() {
  try {
    return FreshFolder(run_folders_base(), "sweepkin-ai-");
  } catch (const Failure& e) {
    throw Failure(kNoPrivateFolder + e.what());
  }
}

ProcessResult run_in_run_folder(ProcessSpec job) {
  const FreshFolder folder = make_run_folder();
  job.cwd = folder.path();
  return run_process(job);
}

}  // namespace

std::string sign_in_folder() {
  try {
    const std::string folder = path_join(run_folders_base(), "sweepkin-sign-in");
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw_os_error(errno);
    // Made by us before, or by no one else: the base is ours alone.
    struct stat st;
    if (!stat_path(folder, st, false)) throw_os_error(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      throw Failure(lossy_utf8(folder) + " is not a private folder");
    return folder;
  } catch (const Failure& e) {
    throw Failure(std::string("No private folder could be made for the sign-in to run in: ") + e.what());
  }
}

std::string last_error_line(std::string_view err) {
  if (!err.empty() && err.back() == '\n') {
    err.remove_suffix(1);
    if (!err.empty() && err.back() == '\r') err.remove_suffix(1);
  }
  const size_t nl = err.rfind('\n');
  return std::string(nl == std::string_view::npos ? err : err.substr(nl + 1));
}

std::string run_tool(Provider p, const std::string& prompt, std::optional<std::chrono::milliseconds> time_limit) {
  const ProviderInfo& info = provider_info(p);
  const std::optional<FoundTool> found = locate_tool(info.program);
  if (!found) throw Failure(std::string(info.label) + " is not installed");
  // Before anything starts, ollama's listing too.
  const FreshFolder folder = make_run_folder();

  ProcessSpec job;
  job.program = found->path;
  switch (p) {
    case Provider::claude: job.args = {"-p", "--output-format", "text"}; break;
    case Provider::codex: job.args = {"exec", "--skip-git-repo-check", "-"}; break;
    case Provider::gemini: job.args = {"-p", ""}; break;
    case Provider::ollama: {
      const std::optional<std::string> model = first_ollama_model(found->path);
      if (!model) throw Failure("no Ollama model installed");
      job.args = {"run", *model};
      break;
    }
  }
  job.cwd = folder.path();
  job.input = prompt;
  job.own_group = true;
  job.time_limit = time_limit;

  const char* our_path = std::getenv("PATH");
  std::string search = our_path ? our_path : "";
  std::vector<std::string> env = our_env();
  bool env_changed = false;
  if (found->in_fallback) {
    // A tool installed where the desktop's PATH does not look usually has its
    // interpreter beside it (npm's and bun's folders), so that folder and its
    // kind come first for the tool and whatever it starts.
    std::string first = found->folder;
    for (const std::string& folder : fallback_folders(env_text("HOME")))
      if (folder != found->folder) first += ":" + folder;
    search = search.empty() ? first : first + ":" + search;
    set_in_env(env, "PATH", search);
    env_changed = true;
  }
  if (p == Provider::gemini) {
    // Gemini refuses to work in a folder the person never trusted unless told
    // to trust its working folder, which is the run's own empty folder.
    set_in_env(env, "GEMINI_CLI_TRUST_WORKSPACE", "true");
    env_changed = true;
  }
  if (env_changed) job.env = std::move(env);

  const auto interpreter_missing = [&]() -> std::optional<std::string> {
    if (std::optional<std::string> missing = missing_interpreter(found->path, search))
      return std::string(info.name) + " needs " + ai_text::without_controls(interpreter_name(*missing), " ") +
             ", which was not found.";
    return std::nullopt;
  };

  ProcessResult r;
  try {
    r = run_process(job);
  } catch (const Failure& e) {
    // A script whose interpreter path names nothing fails to start as if the
    // script itself were missing.
    if (e.what() == os_error_text(ENOENT))
      if (auto sentence = interpreter_missing()) throw Failure(*sentence);
    throw;
  }
  if (r.timed_out) throw Failure(std::string(info.label) + " did not answer within a minute.");
  // Before the write's failure: a tool whose interpreter is missing ends
  // before it reads its prompt.
  if (!r.success() && ((r.exited && r.code == 127) || r.err.find("No such file or directory") != std::string::npos))
    if (auto sentence = interpreter_missing()) throw Failure(*sentence);
  if (r.input_error != 0) throw_os_error(r.input_error);
  if (r.success()) return lossy_utf8(r.out);
  throw Failure(std::string(info.label) + " failed: " + failure_reason(r));
}

// ---- Connection test and sign-in ----

std::optional<std::string> unexpected_reply(std::string_view reply) {
  if (unicode_upper(reply).find("OK") != std::string::npos) return std::nullopt;
  return "Unexpected reply: " + ai_text::first_scalars(ai_text::trim(reply), 80);
}

std::string test_provider(Provider p, std::chrono::milliseconds time_limit) {
  const std::string reply = run_tool(p, kTestPrompt, time_limit);
  if (auto text = unexpected_reply(reply)) throw Failure(*text);
  return "Connected";
}

std::string sign_in_script(Provider p) {
  // Terminal's shell starts in the home folder: it changes to the folder given
  // as the script's argument first, quoted for the shell by AppleScript.
  return std::string(
             "on run argv\ntell application \"Terminal\"\nactivate\ndo script \"cd \" & quoted form of (item 1 "
             "of argv) & \" && ") +
         provider_info(p).login + "\"\nend tell\nend run";
}

}  // namespace sk
