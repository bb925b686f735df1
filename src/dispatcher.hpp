#pragma once
// The command router, behind a transport-neutral interface: the window shell and
// the headless driver hand it the same calls. Its one table holds every
// command: the back end's (src/commands/) and, in the window, the shell's own
// and its plugins' ("plugin:<area>|<command>", added by shell/application.cpp).
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/cleanup/git_check.hpp"
#include "src/json/values.hpp"

namespace sk {

struct AppState;
class Runtime;
class Platform;

// Either the JSON text of a result or an error text.
struct CallResult {
  bool ok = false;
  std::string text;
  static CallResult value(std::string json_text) { return {true, std::move(json_text)}; }
  static CallResult error(std::string message) { return {false, std::move(message)}; }
};

// Called exactly once per handled call, from whichever thread finished it; the
// transport moves it to its own thread if it must.
using Resolver = std::function<void(CallResult)>;

struct Call {
  std::string name;
  json::value args;  // normally an object keyed by argument name
  std::string window;
  Resolver resolve;
};

// Receives the events the back end pushes to the page.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;
};

// How long commands wait on outside programs. The product runs with these
// values; a test may raise one, so a stand-in that is slow to start on a
// loaded machine is not mistaken for one that never answers, or lower one to
// see a run given up without waiting the product's time.
struct Limits {
  // The window waits while ai_providers asks ollama for its models.
  std::chrono::milliseconds ollama_probe{2000};
  // ai_test gives up on a tool that has not answered by then.
  std::chrono::milliseconds ai_test{60000};
  // check_plan and try_plan stop a git run of the git work check after this.
  std::chrono::milliseconds git_check = kGitTimeLimit;
};

// What a command body can reach besides its arguments.
struct Env {
  AppState& state;
  Runtime& runtime;
  Platform& platform;
  EventSink& events;
  Limits limits = {};
};

// Reads a command's arguments with the router's error texts.
class Args {
 public:
  Args(std::string command, const json::value& payload) : command_(std::move(command)), payload_(payload) {}

  uint64_t u64(std::string_view key) const;
  std::optional<uint64_t> opt_u64(std::string_view key) const;
  std::optional<uint32_t> opt_u32(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  std::string string(std::string_view key) const;
  // A string that names a file: one holding a NUL byte is refused in words,
  // since the system would silently cut it short there.
  std::string path(std::string_view key) const;
  // An enumeration given by its text id; answers the id's position in `ids`.
  size_t variant(std::string_view key, std::initializer_list<std::string_view> ids) const;
  std::optional<size_t> opt_variant(std::string_view key, std::initializer_list<std::string_view> ids) const;
  // The raw value of a required key (for structured arguments read by the command).
  const json::value& required(std::string_view key) const;
  // Null when absent or null.
  const json::value* optional(std::string_view key) const;

  // The invalid-argument failure for `key` with the reader's own description.
  [[noreturn]] void invalid(std::string_view key, const std::string& reason) const;
  const std::string& command() const { return command_; }

 private:
  [[noreturn]] void missing(std::string_view key) const;
  std::string prefix(std::string_view key) const;

  std::string command_;
  const json::value& payload_;
};

// Readers shared by structured arguments: throw with the reader's description.
uint64_t read_u64(const Args& args, std::string_view key, const json::value& v, uint64_t max, const char* type);
std::string read_string(const Args& args, std::string_view key, const json::value& v);
// A string that names a file; one holding a NUL byte is refused as Args::path does.
std::string read_path(const Args& args, std::string_view key, const json::value& v);

// Where a body runs: on the caller's thread, or on the runtime's blocking pool.
enum class Runs { inline_, async };

// A command body answers its JSON result or throws Failure with its error text.
using Body = std::function<json::value(const Args&, Env&)>;
// A body whose reply is already JSON text, written as a stream (large replies).
using TextBody = std::function<std::string(const Args&, Env&)>;
// A body that answers through call.resolve itself, exactly once and from any
// thread: for work that ends in someone else's callback (the folder picker
// answers when the person closes it), that must act after its answer, or that
// needs the calling window. When it throws it has not answered, and the router
// answers the failure.
using CallBody = std::function<void(const Args&, Env&, Call&)>;

// A command's adapter reads its arguments, calls the work and shapes the
// reply; each is named after its command with "_command" ("scan_progress"
// is answered by `scan_progress_command`).
struct CommandDef {
  std::string name;
  Runs runs;
  Body body;
  // Used in place of `body` when set.
  TextBody text_body = nullptr;
  // Used in place of both when set.
  CallBody call_body = nullptr;
};

class Dispatcher {
 public:
  Dispatcher(Env env, std::vector<CommandDef> commands);

  // Adds commands to the table. Only before the first call: the table is read
  // without a lock. A name already in the table is refused (a Failure naming
  // it) and nothing of this batch is added: a second row would otherwise be
  // silently unreachable.
  void add(std::vector<CommandDef> commands);

  // Answers through call.resolve and returns true, or returns false for a name
  // that is not a command (the transport then answers with its not-found text).
  bool dispatch(Call call);

  // Every command's name, sorted: the page's table of commands is checked
  // against them.
  std::vector<std::string> names() const;

  // The transport's text for an unknown command.
  static std::string not_found_text(std::string_view name);

 private:
  Env env_;
  std::unordered_map<std::string, CommandDef> table_;
};

// Runs a body that answers a value and turns every escape into an answer.
CallResult run_body(const CommandDef& def, const Call& call, Env& env);

// The full command table of the application.
std::vector<CommandDef> all_commands();
// The commands of the shared state: `core_info`, `scan_progress`, `cancel_scan`
// (`src/commands/core.cpp`).
std::vector<CommandDef> core_commands();
// File previews and Full Disk Access.
std::vector<CommandDef> preview_commands();
// The AI assistant's commands.
std::vector<CommandDef> ai_commands();
// The clean-up commands.
std::vector<CommandDef> cleanup_commands();
// Drill-down sizes and the saved scans.
std::vector<CommandDef> scan_commands();
// The two scan commands with their analysis.
std::vector<CommandDef> analyze_commands();

}  // namespace sk
