/*
 * Finds the command a call names, runs its body and turns the outcome into one answer.
 * Dispatcher::dispatch looks the name up and runs the body on the caller's thread or on the
 * blocking pool; in both cases answer picks the kind of body and resolves the call. Bodies read
 * their arguments through Args, whose readers throw a Failure that becomes the call's error text.
 * Tasks on the pool hold a pointer to their table row and references from Env, so the dispatcher
 * and what Env refers to must outlive them.
 */
#include "src/dispatcher.hpp"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "core/base/error.hpp"
#include "core/base/paths.hpp"
#include "src/runtime.hpp"

namespace sk {

// The opening shared by invalid and missing: key "size" of command "thumbnail" gives "invalid args
// `size` for command `thumbnail`: ", and the reason follows.
std::string Args::prefix(std::string_view key) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: ";
}

void Args::invalid(std::string_view key, const std::string& reason) const { throw Failure(prefix(key) + reason); }

void Args::missing(std::string_view key) const {
  throw Failure(prefix(key) + "command " + command_ + " missing required key " + std::string(key));
}

// A payload that is not an object, an absent key and an explicit null all give a null pointer.
// Otherwise the pointer leads into the payload, which Args only refers to, so it must not be kept
// longer than the call's arguments.
const json::value* Args::optional(std::string_view key) const {
  const json::object* obj = payload_.if_object();
  if (obj == nullptr) return nullptr;
  const auto it = obj->find(key);
  if (it == obj->end() || it->value().is_null()) return nullptr;
  return &it->value();
}

// Unlike optional, this hands back an explicit null as a value, so the typed readers report a
// wrong type rather than a missing key. A payload that is not an object counts as missing the key.
const json::value& Args::required(std::string_view key) const {
  const json::object* obj = payload_.if_object();
  if (obj != nullptr) {
    const auto it = obj->find(key);
    if (it != obj->end()) return it->value();
  }
  missing(key);
}

// A parsed integer is held as signed when it fits and as unsigned only above the signed range, so
// both kinds are accepted. With the u32 limit, 4294967296 arrives signed, passes the sign test,
// exceeds max and is an invalid value, as is -1; 1.0 is a double and so an invalid type.
uint64_t read_u64(const Args& args, std::string_view key, const json::value& v, uint64_t max, const char* type) {
  const std::string expected = std::string(", expected ") + type;
  if (v.is_uint64()) {
    if (v.get_uint64() <= max) return v.get_uint64();
    args.invalid(key, "invalid value: " + describe_unexpected(v) + expected);
  }
  if (v.is_int64()) {
    const int64_t n = v.get_int64();
    if (n >= 0 && static_cast<uint64_t>(n) <= max) return static_cast<uint64_t>(n);
    args.invalid(key, "invalid value: " + describe_unexpected(v) + expected);
  }
  args.invalid(key, "invalid type: " + describe_unexpected(v) + expected);
}

std::string read_string(const Args& args, std::string_view key, const json::value& v) {
  if (!v.is_string()) args.invalid(key, "invalid type: " + describe_unexpected(v) + ", expected a string");
  return std::string(v.get_string());
}

uint64_t Args::u64(std::string_view key) const { return read_u64(*this, key, required(key), UINT64_MAX, "u64"); }

std::optional<uint64_t> Args::opt_u64(std::string_view key) const {
  const json::value* v = optional(key);
  if (v == nullptr) return std::nullopt;
  return read_u64(*this, key, *v, UINT64_MAX, "u64");
}

std::optional<uint32_t> Args::opt_u32(std::string_view key) const {
  const json::value* v = optional(key);
  if (v == nullptr) return std::nullopt;
  // The cast loses nothing, since read_u64 has already refused anything above UINT32_MAX.
  return static_cast<uint32_t>(read_u64(*this, key, *v, UINT32_MAX, "u32"));
}

namespace {
bool read_bool(const Args& args, std::string_view key, const json::value& v) {
  if (!v.is_bool()) args.invalid(key, "invalid type: " + describe_unexpected(v) + ", expected a boolean");
  return v.get_bool();
}

// Answers the position of the first id equal to the text, so a caller's handling depends on the
// order in which it lists them. The failure text lists the choices: two ids read "expected `a` or
// `b`", three read "expected one of `a`, `b`, `c`".
size_t read_variant(const Args& args, std::string_view key, const json::value& v,
                    std::initializer_list<std::string_view> ids) {
  if (!v.is_string()) args.invalid(key, "invalid type: " + describe_unexpected(v) + ", expected enum");
  const std::string_view text = v.get_string();
  size_t i = 0;
  for (std::string_view id : ids) {
    if (id == text) return i;
    ++i;
  }
  std::string accepted;
  i = 0;
  for (std::string_view id : ids) {
    if (i > 0) accepted += ids.size() == 2 ? " or " : ", ";
    accepted += "`" + std::string(id) + "`";
    ++i;
  }
  args.invalid(key,
               "unknown variant `" + std::string(text) + "`, expected " + (ids.size() > 2 ? "one of " : "") + accepted);
}
}  // namespace

bool Args::boolean(std::string_view key) const { return read_bool(*this, key, required(key)); }

std::optional<bool> Args::opt_bool(std::string_view key) const {
  const json::value* v = optional(key);
  if (v == nullptr) return std::nullopt;
  return read_bool(*this, key, *v);
}

std::string Args::string(std::string_view key) const { return read_string(*this, key, required(key)); }

std::string Args::path(std::string_view key) const { return read_path(*this, key, required(key)); }

std::string read_path(const Args& args, std::string_view key, const json::value& v) {
  std::string p = read_string(args, key, v);
  // Called for its check alone, which throws; the converted path is dropped and the string
  // returned unchanged.
  c_path(p);
  return p;
}

size_t Args::variant(std::string_view key, std::initializer_list<std::string_view> ids) const {
  return read_variant(*this, key, required(key), ids);
}

std::optional<size_t> Args::opt_variant(std::string_view key, std::initializer_list<std::string_view> ids) const {
  const json::value* v = optional(key);
  if (v == nullptr) return std::nullopt;
  return read_variant(*this, key, *v, ids);
}

// A text body takes precedence over a plain one. Building Args and turning the result into text
// also happen inside the try, so a failure in either becomes an error answer too.
CallResult run_body(const CommandDef& def, const Call& call, Env& env) {
  try {
    const Args args(def.name, call.args);
    if (def.text_body) return CallResult::value(def.text_body(args, env));
    return CallResult::value(to_text(def.body(args, env)));
  } catch (const std::exception& e) {
    return CallResult::error(e.what());
  } catch (...) {
    return CallResult::error("the command " + def.name + " stopped unexpectedly");
  }
}

namespace {
// Runs the body, which answers the call exactly once.
void answer(const CommandDef& def, Call& call, Env& env) {
  if (!def.call_body) {
    // The resolver runs after run_body has returned and outside the try below, so an exception it
    // throws does not lead to a second answer here.
    call.resolve(run_body(def, call, env));
    return;
  }
  try {
    const Args args(def.name, call.args);
    def.call_body(args, env, call);
  } catch (const std::exception& e) {
    call.resolve(CallResult::error(e.what()));
  } catch (...) {
    call.resolve(CallResult::error("the command " + def.name + " stopped unexpectedly"));
  }
}
}  // namespace

// The first batch goes through add as well, so a repeated name makes construction itself throw.
Dispatcher::Dispatcher(Env env, std::vector<CommandDef> commands) : env_(env) { add(std::move(commands)); }

void Dispatcher::add(std::vector<CommandDef> commands) {
  // Views into the batch's own names, which catch a repeat within it. They hold only until the
  // second loop moves the rows, and are not used after that.
  std::unordered_set<std::string_view> names;
  // The whole batch is checked before the first row is moved, which is what leaves the table
  // untouched when a name is refused.
  for (const auto& c : commands)
    if (table_.contains(c.name) || !names.insert(c.name).second)
      throw Failure("the command " + c.name + " is in the table twice");
  for (auto& c : commands) {
    // The key is a copy because the row keeps its own name, which the error texts read.
    std::string name = c.name;
    table_.emplace(std::move(name), std::move(c));
  }
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  out.reserve(table_.size());
  for (const auto& [name, def] : table_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

std::string Dispatcher::not_found_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

// On false the resolver has not been called, so the caller still owes an answer.
bool Dispatcher::dispatch(Call call) {
  const auto it = table_.find(call.name);
  if (it == table_.end()) return false;
  // The address can be handed to a pool task because an unordered_map does not move its elements
  // when it grows.
  const CommandDef* def = &it->second;
  if (def->runs == Runs::inline_) {
    answer(*def, call, env_);
    return true;
  }
  // Started on the thread it runs on: the blocking pool grows rather than
  // make a command wait behind a long one.
  env_.runtime.spawn_blocking([def, env = env_, call = std::move(call)]() mutable { answer(*def, call, env); });
  // True means the call was taken on; a pooled body may not have started yet.
  return true;
}

// Joins the groups by moving their rows into one list. The order does not matter, since rows are
// found by name, and a name that two groups share is refused when the list reaches
// Dispatcher::add.
std::vector<CommandDef> all_commands() {
  std::vector<CommandDef> all = core_commands();
  for (auto& c : preview_commands()) all.push_back(std::move(c));
  for (auto& c : ai_commands()) all.push_back(std::move(c));
  for (auto& c : cleanup_commands()) all.push_back(std::move(c));
  for (auto& c : scan_commands()) all.push_back(std::move(c));
  for (auto& c : analyze_commands()) all.push_back(std::move(c));
  return all;
}

}  // namespace sk
