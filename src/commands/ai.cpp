// The AI commands: the tools, the connection test, the sign-in, the clean-up
// pick and the grouping of loose files with its progress events.
#include <memory>
#include <mutex>

#include "core/ai/grouping.hpp"
#include "core/ai/pick.hpp"
#include "core/ai/tools.hpp"
#include "core/base/error.hpp"
#include "src/app_state.hpp"
#include "src/dispatcher.hpp"
#include "src/json/style_reply.hpp"
#include "src/platform/platform.hpp"

namespace sk {
namespace {

// An enumeration given as its id, or as a map whose one key is the id and
// whose value is null; other forms are refused with the reader's description.
size_t read_enum(const Args& args, std::string_view key, const json::value& v,
                 std::initializer_list<std::string_view> ids) {
  std::string_view id;
  if (v.is_string()) {
    id = v.get_string();
  } else if (const json::object* obj = v.if_object()) {
    if (obj->size() != 1) args.invalid(key, "invalid value: map, expected map with a single key");
    id = obj->begin()->key();
    if (!obj->begin()->value().is_null()) {
      for (std::string_view known : ids)
        if (known == id)
          args.invalid(key, "invalid type: " + describe_unexpected(obj->begin()->value()) + ", expected unit");
    }
  } else {
    args.invalid(key, "invalid type: " + describe_unexpected(v) + ", expected string or map");
  }
  size_t i = 0;
  for (std::string_view known : ids) {
    if (known == id) return i;
    ++i;
  }
  std::string accepted;
  i = 0;
  for (std::string_view known : ids) {
    if (i++ > 0) accepted += ids.size() == 2 ? " or " : ", ";
    accepted += "`" + std::string(known) + "`";
  }
  args.invalid(key,
               "unknown variant `" + std::string(id) + "`, expected " + (ids.size() > 2 ? "one of " : "") + accepted);
}

Provider read_provider(const Args& args) {
  return kProviders[read_enum(args, "provider", args.required("provider"), {"claude", "codex", "gemini", "ollama"})];
}

// Absent or null means smart.
bool read_detailed(const Args& args) {
  const json::value* v = args.optional("depth");
  return v != nullptr && read_enum(args, "depth", *v, {"smart", "detailed"}) == 1;
}

std::vector<PickItem> read_items(const Args& args) {
  const json::value& v = args.required("items");
  const json::array* list = v.if_array();
  if (list == nullptr) args.invalid("items", "invalid type: " + describe_unexpected(v) + ", expected a sequence");
  std::vector<PickItem> items;
  items.reserve(list->size());
  for (const json::value& e : *list) {
    const json::object* obj = e.if_object();
    if (obj == nullptr) args.invalid("items", "invalid type: " + describe_unexpected(e) + ", expected struct PickItem");
    const auto field = [&](const char* name) -> const json::value& {
      const json::value* f = obj->if_contains(name);
      if (f == nullptr) args.invalid("items", std::string("missing field `") + name + "`");
      return *f;
    };
    PickItem item;
    item.path = read_path(args, "items", field("path"));
    item.size = read_u64(args, "items", field("size"), UINT64_MAX, "u64");
    item.reason = read_string(args, "items", field("reason"));
    items.push_back(std::move(item));
  }
  return items;
}

json::value status_json(const ProviderStatus& s) {
  const ProviderInfo& info = provider_info(s.id);
  json::object o;
  o["id"] = info.id;
  o["label"] = info.label;
  o["path"] = json_path(s.path);
  o["installed"] = s.installed;
  o["login"] = info.login;
  o["install_url"] = info.install_url;
  return o;
}

json::value statuses_json(const std::vector<ProviderStatus>& list) {
  json::array a;
  for (const ProviderStatus& s : list) a.push_back(status_json(s));
  return a;
}

std::string progress_json(const AiProgress& p) {
  json::object o;
  o["stage"] = json_text(p.stage);
  o["done"] = p.done;
  o["total"] = p.total;
  o["groups"] = json_texts(p.groups);
  return to_text(o);
}

json::value ai_providers_command(const Args&, Env& env) {
  return statuses_json(usable_providers(env.limits.ollama_probe));
}

json::value ai_all_providers_command(const Args&, Env&) { return statuses_json(detect_providers()); }

json::value ai_sign_in_command(const Args& args, Env& env) {
  // Only the provider comes from the page; the command is the tool's own.
  env.platform.open_sign_in(read_provider(args));
  return nullptr;
}

json::value ai_test_command(const Args& args, Env& env) {
  return json_text(test_provider(read_provider(args), env.limits.ai_test));
}

json::value ai_pick_command(const Args& args, Env&) {
  const Provider p = read_provider(args);
  const std::string title = args.string("title");
  const std::vector<PickItem> items = read_items(args);
  const PickResult r = pick_cleanup(p, title, items);
  json::array keep;
  for (const auto& [path, why] : r.keep) keep.push_back(json::array{json_path(path), json_text(why)});
  json::object o;
  o["clean"] = json_paths(r.clean);
  o["keep"] = std::move(keep);
  o["summary"] = json_text(r.summary);
  return o;
}

// Holds the AI style beside the rule styles of the analysis numbered `id`, so
// that a plan request can name it; answers that number, or 0 when a later scan
// has replaced that analysis (its styles are then no longer held).
uint64_t hold_ai_style(AppState& state, uint64_t id, const Style& style) {
  for (;;) {
    const std::shared_ptr<const HeldStyles> held = state.styles.get();
    if (!held || held->analysis_id != id) return 0;
    // Put together outside the lock; stored only over the very record it was
    // made from (another AI run may have stored since).
    auto next = std::make_shared<HeldStyles>(HeldStyles{id, {style}});
    for (const Style& s : held->styles)
      if (s.id != style.id) next->styles.push_back(s);
    std::lock_guard results(state.scan_results);
    if (state.styles.get() != held) continue;
    state.styles.set(std::move(next));
    return id;
  }
}

std::string ai_categorize_command(const Args& args, Env& env) {
  const Provider p = read_provider(args);
  const bool detailed = read_detailed(args);
  std::vector<FileEntry> files;
  std::vector<std::string> roots;
  std::vector<ExistingFolder> existing;
  uint64_t analysis_id = 0;
  {
    // A scan stores its results under this lock, so the copies and the
    // analysis number all belong to one scan.
    std::lock_guard results(env.state.scan_results);
    files = env.state.loose_files.get();
    if (files.empty()) throw Failure("Nothing to sort \xE2\x80\x94 run a scan first.");
    roots = env.state.roots.get();
    existing = env.state.existing_folders.get();
    if (const std::shared_ptr<const HeldStyles> held = env.state.styles.get()) analysis_id = held->analysis_id;
  }
  EventSink& events = env.events;
  const ProgressFn emit = [&events](AiProgress report) {
    // A report that cannot be sent is dropped; the run goes on.
    try {
      events.emit("ai-progress", progress_json(report));
    } catch (...) {
    }
  };
  const Style style = ai_style(p, detailed, files, roots, existing, emit);
  return packed_style_json(style, hold_ai_style(env.state, analysis_id, style));
}

}  // namespace

std::vector<CommandDef> ai_commands() {
  return {
      // It waits for ollama's listing, so it never runs on the window's thread.
      {"ai_providers", Runs::async, ai_providers_command},
      {"ai_all_providers", Runs::inline_, ai_all_providers_command},
      {"ai_sign_in", Runs::inline_, ai_sign_in_command},
      {"ai_test", Runs::async, ai_test_command},
      {"ai_pick", Runs::async, ai_pick_command},
      {"ai_categorize", Runs::async, nullptr, ai_categorize_command},
  };
}

}  // namespace sk
