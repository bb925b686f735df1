// The clean-up commands: check_plan, try_plan, pending_session, keep_session,
// put_back_session, history and undo_clean.
#include "src/commands/cleanup.hpp"

#include <atomic>

#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "src/backend.hpp"
#include "src/app_state.hpp"
#include "src/cleanup/carry_out.hpp"
#include "src/cleanup/journal.hpp"
#include "src/cleanup/undo_policy.hpp"
#include "src/dispatcher.hpp"
#include "src/platform/platform.hpp"

namespace sk {
namespace {

const json::array& read_sequence(const Args& args, std::string_view key) {
  const json::value& v = args.required(key);
  if (!v.is_array()) args.invalid(key, "invalid type: " + describe_unexpected(v) + ", expected a sequence");
  return v.get_array();
}

MoveIn read_move(const Args& args, const json::value& v) {
  constexpr std::string_view key = "moves";
  MoveIn m;
  if (const json::object* o = v.if_object()) {
    for (const char* field : {"from", "to"}) {
      const auto it = o->find(field);
      if (it == o->end()) args.invalid(key, std::string("missing field `") + field + "`");
      (field[0] == 'f' ? m.from : m.to) = read_path(args, key, it->value());
    }
    return m;
  }
  if (const json::array* a = v.if_array()) {
    if (a->size() != 2)
      args.invalid(key, "invalid length " + std::to_string(a->size()) + ", expected struct MoveIn with 2 elements");
    m.from = read_path(args, key, (*a)[0]);
    m.to = read_path(args, key, (*a)[1]);
    return m;
  }
  args.invalid(key, "invalid type: " + describe_unexpected(v) + ", expected struct MoveIn");
}

}  // namespace

PlanRequest read_plan_request(const Args& args) {
  PlanRequest r;
  for (const auto& v : read_sequence(args, "moves")) r.moves.push_back(read_move(args, v));
  for (const auto& v : read_sequence(args, "removes")) r.removes.push_back(read_path(args, "removes", v));
  for (const auto& v : read_sequence(args, "restGroups")) r.rest_groups.push_back(read_string(args, "restGroups", v));
  // A style of the analysis the back end holds: its moves are not sent back.
  if (const json::value* style = args.optional("style")) {
    r.style = read_string(args, "style", *style);
    if (r.style.empty()) args.invalid("style", "an empty style id");
    if (!r.moves.empty()) args.invalid("moves", "a request that names a style sends no moves");
    r.analysis_id = args.u64("analysisId");
  }
  return r;
}

namespace {

json::value to_json(const Check& c) {
  return json::object{{"index", c.index}, {"problem", problem_id(c.problem)}, {"detail", json_text(c.detail)}};
}

json::array checks_json(const std::vector<Check>& checks) {
  json::array a;
  for (const auto& c : checks) a.push_back(to_json(c));
  return a;
}

json::value check_plan_command(const Args& args, Env& env) {
  const PlanRequest request = read_plan_request(args);
  const Plan plan = build_plan(request, env.state);
  const PlanCheck c = check_ops(plan, own_places(env.platform), env.limits.git_check);
  return json::object{{"ops", c.ops},
                      {"moves", c.moves},
                      {"removes", c.removes},
                      {"bytes_to_free", c.bytes_to_free},
                      {"checks", checks_json(c.checks)}};
}

// How many plans this process is carrying out now. A clean-up command holds
// the lock also for a keep, a put back or an undo; pending_session tells the
// page which of them runs from this.
std::atomic<int> carrying_plans{0};

json::value try_plan_command(const Args& args, Env& env) {
  const PlanRequest request = read_plan_request(args);
  carrying_plans.fetch_add(1);
  const struct Ended {
    ~Ended() { carrying_plans.fetch_sub(1); }
  } ended;
  const PlanOutcome out = try_plan(request, env.state, env.platform, env.limits.git_check);
  return json::object{
      {"pending", reply_json(out.pending)}, {"skipped", checks_json(out.skipped)}, {"errors", json_texts(out.errors)}};
}

// The kept clean-up this process is undoing now (its `started`), or 0: no
// pending.json stands for it while it runs.
std::atomic<uint64_t> undoing{0};

// A clean-up still under way says so: "running" while a clean-up command
// works on it now, with the number planned only while its plan is being
// carried out (a keep or a put back under way has none), and "stopped" when
// carrying it out was cut short (the app stopped meanwhile) and nothing runs.
// An undo under way answers its kept clean-up, running, marked `undoing`.
//
// While a keep, put back or undo of this process works on it, its counts are
// changing and the page shows none of them: the file as it stands answers,
// without asking the disk about every item on the window's thread, where a
// folder the command waits on (a slow or hung disk) would hold the window.
json::value pending_session_command(const Args&, Env& env) {
  const bool reversing_here = CleanupLock::held_here() && carrying_plans.load() == 0;
  auto p = reversing_here ? read_pending_file(env.platform) : load_pending(env.platform);
  bool undo = false;
  if (!p && reversing_here) {
    if (const uint64_t started = undoing.load(); started != 0)
      for (Kept& k : load_history(env.platform))
        if (k.pending.started == started) {
          p = std::move(k.pending);
          undo = true;
          break;
        }
  }
  if (!p) return nullptr;
  json::object out = reply_json(*p).as_object();
  const bool under_way = out.stable_erase("under_way") > 0;
  if (reversing_here) {
    out.stable_erase("planned");
    out["carrying_out"] = "running";
    if (undo) out["undoing"] = true;
  } else if (under_way) {
    out["carrying_out"] = CleanupLock::try_acquire(env.platform) ? "stopped" : "running";
  }
  return out;
}

json::value keep_session_command(const Args&, Env& env) {
  keep_session(env.platform);
  return nullptr;
}

json::value to_json(const BackAnswer& a) {
  return json::object{{"back", a.back},
                      {"not_back", a.not_back},
                      {"made_again", a.made_again},
                      {"finished", a.finished},
                      {"failures", json_texts(a.failures)},
                      {"notes", json_texts(a.notes)}};
}

json::value put_back_session_command(const Args&, Env& env) { return to_json(put_back_session(env.platform)); }

json::value history_command(const Args&, Env& env) {
  // Finishing a stopped keep writes files, which only the lock holder may do;
  // a clean-up that runs right now will finish it itself.
  if (read_pending_file(env.platform))
    if (auto lock = CleanupLock::try_acquire(env.platform)) settle_kept(env.platform);
  json::array items;
  for (Kept k : load_history(env.platform)) {
    // Nothing a record names is read before it is known to be the app's own:
    // a journal an edit pointed elsewhere may be a FIFO that never answers.
    const auto refused = record_refusal(k.pending, env.platform);
    // An undo whose journal ends with its mark ended, also when a stop or a
    // full disk kept the history from taking it: the mark says what it left.
    if (!k.undone && !refused) {
      const auto mark = last_journal_entry(k.pending.session.dir);
      if (mark && mark->step == Step::rolled_back) {
        k.undone = true;
        k.left = mark->outcome ? mark->outcome->not_back - mark->outcome->gone : 0;
      }
    }
    auto blocked = check_undo(k, env.platform);
    if (!blocked) blocked = refused;
    json::object item{{"started", k.pending.started},
                      {"kept_at", k.kept_at},
                      {"moved", k.pending.moved},
                      {"held", k.pending.held},
                      {"roots", json_paths(k.pending.roots)},
                      {"undone", k.undone},
                      {"blocked", blocked ? json_text(*blocked) : json::value(nullptr)}};
    if (k.pending.split > 0) item.emplace("split", k.pending.split);
    // Undone with items left where they were, or an undo that left items
    // out and may be taken up again.
    if (k.left > 0) item.emplace("left", k.left);
    items.push_back(std::move(item));
  }
  return items;
}

json::value undo_clean_command(const Args& args, Env& env) {
  const uint64_t started = args.u64("started");
  undoing.store(started);
  const struct Ended {
    uint64_t started;
    ~Ended() {
      uint64_t was = started;
      undoing.compare_exchange_strong(was, 0);
    }
  } ended{started};
  return to_json(undo_clean(started, env.platform));
}

}  // namespace

bool Backend::cleanup_running() { return CleanupLock::held_here(); }

std::vector<CommandDef> cleanup_commands() {
  return {
      {"check_plan", Runs::async, check_plan_command},
      {"try_plan", Runs::async, try_plan_command},
      {"pending_session", Runs::inline_, pending_session_command},
      {"keep_session", Runs::async, keep_session_command},
      {"put_back_session", Runs::async, put_back_session_command},
      {"history", Runs::inline_, history_command},
      {"undo_clean", Runs::async, undo_clean_command},
  };
}

}  // namespace sk
