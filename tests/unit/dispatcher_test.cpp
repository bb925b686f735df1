/*
 * Runs named commands through a Dispatcher with JSON arguments and checks the exact text, or
 * failure, that comes back. Most tests go through a Harness, which parses the arguments,
 * dispatches and blocks for the answer, while the test reads or changes the same backend state
 * directly to set up and verify. Two tests build a Dispatcher by hand from an Env, to try command
 * bodies of their own and to see which thread answers. The rest test the argument readers, the
 * blocking pool and progress snapshots under concurrent writers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/base/error.hpp"
#include "src/backend.hpp"
#include "sweepkin_config.hpp"
#include "tests/support/call.hpp"
#include "tests/support/failure.hpp"

using namespace sk;
using namespace sk::testing;

namespace {

// The backend is built with a reference to events, so events must stay declared first: it is then
// constructed before the backend and destroyed after it.
struct Harness {
  NoEvents events;
  Backend backend{events};

  // Dispatches and waits for the answer; nullopt when the name is not handled.
  std::optional<CallResult> call(const std::string& name, const std::string& args_json) {
    // The argument text must be valid JSON, since json::parse throws on anything else before the
    // command is even looked up.
    auto started = try_start(backend.dispatcher(), name, json::parse(args_json));
    if (!started) return std::nullopt;
    return started->get();
  }
  // Records a test failure when the command is unknown or fails, but does not stop the test. The
  // caller then gets the error text, or an empty string, in place of the usual answer.
  std::string ok(const std::string& name, const std::string& args_json) {
    auto a = call(name, args_json);
    EXPECT_TRUE(a && a->ok) << name << " " << (a ? a->text : "not handled");
    return a ? a->text : "";
  }
  // Row i carries its index in both path and size, so a page shows where it starts: row 24 is
  // /f/24 with size 1000024.
  void add_found(size_t n) {
    auto p = backend.state().progress.get();
    for (size_t i = 0; i < n; ++i) p->add_found({"/f/" + std::to_string(i), DirKind::cache, 1000000 + i, i});
  }
};

// Compared as text, not as parsed JSON, so the order of the keys and the absence of spaces are
// part of what is checked.
const char* kZeroSnapshot =
    R"({"files":0,"bytes":0,"cache_bytes":0,"build_bytes":0,"phase":0,"dup_done":0,"dup_total":0,)"
    R"("expected_bytes":0,"found_total":0,"found":[]})";

}  // namespace

TEST(Dispatcher, ZeroSnapshotBeforeAnyScan) {
  Harness h;
  EXPECT_EQ(h.ok("scan_progress", R"({"since":0})"), kZeroSnapshot);
}

TEST(Dispatcher, CoreInfoTellsThisBuildsVersionAndSystem) {
  Harness h;
  // The version config/app.json gives the build, and the system it runs on.
  const std::string want = R"({"version":")" + std::string(config::version) + R"(","os":"linux"})";
  for (int i = 0; i < 2; ++i) EXPECT_EQ(h.ok("core_info", "{}"), want);
}

TEST(Dispatcher, FoundFoldersArePagedTwelveAtATime) {
  Harness h;
  h.add_found(30);
  // since is the index of the first row wanted. With 30 rows, 12 gives rows 12 to 23 and 24 gives
  // the 6 that are left; at 30 or beyond the page is empty. UINT64_MAX guards against overflow: an
  // end computed as since + 12 would wrap round to 11.
  struct Case {
    uint64_t since;
    size_t count;
    size_t first;
  } cases[] = {{0, 12, 0}, {12, 12, 12}, {24, 6, 24}, {29, 1, 29}, {30, 0, 0}, {31, 0, 0}, {UINT64_MAX, 0, 0}};
  for (const auto& c : cases) {
    const auto v = json::parse(h.ok("scan_progress", R"({"since":)" + std::to_string(c.since) + "}"));
    EXPECT_EQ(v.at("found_total").as_int64(), 30);
    const auto& found = v.at("found").as_array();
    // Stops the test on a wrong count, because found[0] is read below.
    ASSERT_EQ(found.size(), c.count) << "since " << c.since;
    if (c.count > 0) {
      EXPECT_EQ(found[0].at("path").as_string(), "/f/" + std::to_string(c.first));
      EXPECT_EQ(found[0].at("kind").as_string(), "cache");
      EXPECT_EQ(found[0].at("size").as_int64(), static_cast<int64_t>(1000000 + c.first));
    }
  }
}

TEST(Dispatcher, ArgumentErrorsNameCommandAndKey) {
  Harness h;
  const std::string pre = "invalid args `since` for command `scan_progress`: ";
  // An array is reported like an object without the key. 18446744073709551616 is 2^64, one more
  // than a u64 holds, so it is reported as a floating point number and not as an integer out of
  // range.
  struct Case {
    const char* args;
    std::string want;
  } cases[] = {
      {"{}", pre + "command scan_progress missing required key since"},
      {"[]", pre + "command scan_progress missing required key since"},
      {R"({"since":-1})", pre + "invalid value: integer `-1`, expected u64"},
      {R"({"since":1.5})", pre + "invalid type: floating point `1.5`, expected u64"},
      {R"({"since":"3"})", pre + "invalid type: string \"3\", expected u64"},
      {R"({"since":18446744073709551616})",
       pre + "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"({"since":null})", pre + "invalid type: null, expected u64"},
      {R"({"since":true})", pre + "invalid type: boolean `true`, expected u64"},
      {R"({"since":[1]})", pre + "invalid type: sequence, expected u64"},
  };
  for (const auto& c : cases) {
    const auto a = h.call("scan_progress", c.args);
    // Bad arguments still produce an answer, with ok false; nullopt is kept for names that are not
    // in the table.
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->ok) << c.args;
    EXPECT_EQ(a->text, c.want) << c.args;
  }
  // The largest u64 is accepted.
  EXPECT_TRUE(h.call("scan_progress", R"({"since":18446744073709551615})")->ok);
}

TEST(Dispatcher, NamesMatchExactly) {
  Harness h;
  // The arguments are valid for scan_progress, so only the name can be the reason for a refusal.
  for (const char* name : {"Scan_progress", "SCAN_PROGRESS", " scan_progress", "scan_progress ", "scan-progress", ""})
    EXPECT_FALSE(h.call(name, R"({"since":0})")) << "'" << name << "'";
  EXPECT_EQ(Dispatcher::not_found_text("nope"), "command nope not found");
}

// A second row of one name would never be reached: the table refuses it,
// whether it comes in a later batch or twice in one, and keeps the first.
// (Every real row is added at start-up: Startup.BuildsTheWindowsAndEndsWithTheLoopsCode
// fails if two of them share a name.)
TEST(Dispatcher, ASecondRowOfOneNameIsRefused) {
  Harness h;
  const auto row = [](const char* name) {
    CommandDef def;
    def.name = name;
    def.runs = Runs::inline_;
    def.text_body = [](const Args&, Env&) { return std::string("\"second\""); };
    return def;
  };
  EXPECT_EQ(failure_of([&] { h.backend.dispatcher().add({row("scan_progress")}); }),
            "the command scan_progress is in the table twice");
  EXPECT_EQ(failure_of([&] {
              h.backend.dispatcher().add({row("fresh"), row("fresh")});
            }),
            "the command fresh is in the table twice");
  // The refused batch left nothing behind: not even the first of its two rows was added.
  EXPECT_FALSE(h.call("fresh", "{}"));
  EXPECT_NE(h.ok("scan_progress", R"({"since":0})"), "\"second\"");
}

TEST(Dispatcher, CancelMarksOnlyTheCurrentRecord) {
  Harness h;
  // Holding the pointer keeps this record reachable after the state is given another one.
  auto first = h.backend.state().progress.get();
  // cancel_scan ignores its arguments: neither an unknown key nor a since of the wrong type makes
  // it fail.
  EXPECT_EQ(h.ok("cancel_scan", R"({"extra":1,"since":"x"})"), "null");
  EXPECT_TRUE(first->cancel.load());
  EXPECT_EQ(first->files.load(), 0u);
  // A new scan swaps in a fresh record that starts uncancelled.
  auto second = std::make_shared<ScanProgress>();
  h.backend.state().progress.set(second);
  EXPECT_FALSE(second->cancel.load());
  // The record is looked up at each call, so this cancel reaches the one just set.
  h.ok("cancel_scan", "{}");
  EXPECT_TRUE(second->cancel.load());
}

TEST(Arguments, ReadersDescribeTheFault) {
  // n is 2^32, one above the largest u32, and m is that largest value; together they test both
  // sides of the limit.
  const json::value payload = json::parse(
      R"({"n":4294967296,"m":4294967295,"b":1,"s":5,"e":"nope","e2":"x","e1":"y","ok":"codex","nul":null})");
  const Args a("cmd", payload);
  const auto text = [](const std::function<void()>& f) { return failure_of(f); };
  EXPECT_EQ(text([&] { a.opt_u32("n"); }),
            "invalid args `n` for command `cmd`: invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(a.opt_u32("m"), 4294967295u);
  // An optional reader treats null like a missing key, whereas the required since above rejects
  // null as a wrong type.
  EXPECT_EQ(a.opt_u32("nul"), std::nullopt);
  EXPECT_EQ(a.opt_u32("absent"), std::nullopt);
  EXPECT_EQ(text([&] { a.boolean("b"); }),
            "invalid args `b` for command `cmd`: invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(text([&] { a.string("s"); }),
            "invalid args `s` for command `cmd`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(text([&] {
              a.variant("e", {"claude", "codex", "gemini", "ollama"});
            }),
            "invalid args `e` for command `cmd`: unknown variant `nope`, expected one of `claude`, `codex`, `gemini`, "
            "`ollama`");
  // Two choices are joined with "or"; the longer list above is introduced by "one of".
  EXPECT_EQ(text([&] {
              a.variant("e2", {"smart", "detailed"});
            }),
            "invalid args `e2` for command `cmd`: unknown variant `x`, expected `smart` or `detailed`");
  // The result is the position in the list, counted from 0, so codex gives 1.
  EXPECT_EQ(a.variant("ok", {"claude", "codex", "gemini", "ollama"}), 1u);
  EXPECT_EQ(a.opt_variant("nul", {"smart", "detailed"}), std::nullopt);
}

TEST(Dispatcher, AsyncBodiesRunOffTheCallingThreadAndFailuresBecomeText) {
  NoEvents events;
  AppState* seen = nullptr;
  std::vector<CommandDef> table = {
      {"boom", Runs::async, [](const Args&, Env&) -> json::value { throw std::logic_error("went wrong"); }},
      {"odd", Runs::async, [](const Args&, Env&) -> json::value { throw 42; }},
      {"bad_path", Runs::inline_, [](const Args&, Env&) -> json::value { return json_path("/tmp/\xff"); }},
      {"where", Runs::async,
       [&seen](const Args&, Env& env) -> json::value {
         // Written on another thread but read only after the future is ready, which orders the two
         // accesses.
         seen = &env.state;
         // A default-constructed id stands for no thread, so this is false on a running thread.
         // Whether that thread is the caller's is decided in resolve below.
         return json::value(std::hash<std::thread::id>()(std::this_thread::get_id()) ==
                            std::hash<std::thread::id>()(std::thread::id()));
       }},
  };
  AppState state;
  Runtime runtime;
  auto platform = make_native_platform();
  // The Env refers to the state, runtime, platform and events, so they are declared before the
  // dispatcher and outlive it.
  Dispatcher d(Env{state, runtime, *platform, events}, table);
  auto call = [&](const char* name) {
    auto promise = std::make_shared<std::promise<CallResult>>();
    auto f = promise->get_future();
    Call c;
    c.name = name;
    // The capture is evaluated here, on the test's thread, while the body of resolve runs on
    // whichever thread answers. If "where" ran on the caller, its "false" is replaced and the
    // check on the text fails.
    c.resolve = [promise, caller = std::this_thread::get_id()](CallResult a) {
      if (std::string(a.text) == "false" && std::this_thread::get_id() == caller) a.text = "ran on caller";
      promise->set_value(std::move(a));
    };
    EXPECT_TRUE(d.dispatch(std::move(c)));
    return f.get();
  };
  EXPECT_EQ(call("boom").text, "went wrong");
  // A thrown int carries no message, so only the failure itself is checked.
  EXPECT_FALSE(call("odd").ok);
  EXPECT_EQ(call("bad_path").text, "path contains invalid UTF-8 characters");
  const CallResult w = call("where");
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(w.text, "false");
  EXPECT_EQ(seen, &state);
}

// Commands added after the back end's (as the window adds its own) are found
// in the same table; one that answers itself is heard once, even when its
// answer comes later from another thread, and its failure before answering
// becomes the answer.
TEST(Dispatcher, AddedCommandsThatAnswerThemselves) {
  NoEvents events;
  AppState state;
  Runtime runtime;
  auto platform = make_native_platform();
  Dispatcher d(Env{state, runtime, *platform, events}, core_commands());
  std::thread later;
  const auto echo_window = [](const Args& args, Env&, Call& call) {
    call.resolve(CallResult::value(to_text(json::value(call.window + " " + args.string("word")))));
  };
  const auto from_another_thread = [&later](const Args&, Env&, Call& call) {
    // Copies resolve into the thread, which may still be running after the body has returned and
    // must not use the Call reference.
    later = std::thread([resolve = call.resolve] { resolve(CallResult::value("\"later\"")); });
  };
  // Throws on the missing key before resolve is called, so the answer has to come from the
  // dispatcher.
  const auto refuses = [](const Args& args, Env&, Call&) { (void)args.u64("n"); };
  d.add({
      {"plugin:test|echo", Runs::inline_, nullptr, nullptr, echo_window},
      {"plugin:test|later", Runs::inline_, nullptr, nullptr, from_another_thread},
      {"plugin:test|refuses", Runs::async, nullptr, nullptr, refuses},
  });
  struct Case {
    const char* name;
    const char* args;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {"plugin:test|echo", R"({"word":"hi"})", true, R"("main hi")"},
      {"plugin:test|later", "{}", true, R"("later")"},
      {"plugin:test|refuses", "{}", false,
       "invalid args `n` for command `plugin:test|refuses`: command plugin:test|refuses missing required key n"},
      {"cancel_scan", "{}", true, "null"},
  };
  for (const Case& c : cases) {
    auto answers = std::make_shared<std::atomic<int>>(0);
    auto promise = std::make_shared<std::promise<CallResult>>();
    auto f = promise->get_future();
    Call call;
    call.name = c.name;
    call.args = json::parse(c.args);
    call.window = "main";
    call.resolve = [promise, answers](CallResult a) {
      // Setting a promise twice throws, so only the first answer is stored; later ones are still
      // counted for the check below.
      if (answers->fetch_add(1) == 0) promise->set_value(std::move(a));
    };
    ASSERT_TRUE(d.dispatch(std::move(call))) << c.name;
    const CallResult a = f.get();
    // The answer can arrive before the thread has ended. Destroying a joinable std::thread, or
    // assigning to it, terminates the program.
    if (later.joinable()) later.join();
    EXPECT_EQ(a.ok, c.ok) << c.name;
    EXPECT_EQ(a.text, c.text) << c.name;
    EXPECT_EQ(answers->load(), 1) << c.name;
  }
}

TEST(Runtime, BlockingPoolGrowsSoLongTasksNeverStarveShortOnes) {
  std::promise<void> release;
  // Shared, because each long task needs its own copy of the future to wait on.
  auto released = release.get_future().share();
  std::atomic<int> long_started{0};
  std::promise<void> quick;
  // Declared after what its tasks touch, so its threads are joined before
  // those go: a long task may start only after the release.
  Runtime rt;
  for (int i = 0; i < 4; ++i)
    rt.spawn_blocking([&long_started, released] {
      ++long_started;
      released.wait();
    });
  rt.spawn_blocking([&quick] { quick.set_value(); });
  // The four long tasks cannot finish yet, so this one needs a fifth thread. The time limit turns
  // a starved pool into a failed check instead of a hang.
  EXPECT_EQ(quick.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_GE(rt.blocking_threads(), 5u);
  // Must be reached even when a check above fails, or joining the pool's threads would wait
  // forever; hence EXPECT and not ASSERT.
  release.set_value();
}

// Readers take a snapshot while scan workers append and count; run under
// ThreadSanitizer this shows the locking discipline holds.
TEST(Concurrency, ScanProgressWhileWorkersAppend) {
  Harness h;
  auto p = h.backend.state().progress.get();
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&, w] {
      // Four workers of 500 rounds count 2000 files. Every tenth round adds a folder, 50 per
      // worker, which makes the 200 expected at the end.
      for (int i = 0; i < 500; ++i) {
        p->files.fetch_add(1);
        p->bytes.fetch_add(512);
        if (i % 10 == 0)
          p->add_found({"/w" + std::to_string(w) + "/" + std::to_string(i), DirKind::build_output, 1000000, 1});
      }
    });
  // Cancelling only sets a flag that these workers do not look at, so it adds contention without
  // changing the totals.
  std::thread canceller([&] {
    while (!stop.load()) h.call("cancel_scan", "{}");
  });
  uint64_t last_total = 0;
  for (int i = 0; i < 200; ++i) {
    const auto v = json::parse(h.ok("scan_progress", R"({"since":)" + std::to_string(last_total) + "}"));
    const uint64_t total = v.at("found_total").to_number<uint64_t>();
    EXPECT_GE(total, last_total);
    EXPECT_LE(v.at("found").as_array().size(), 12u);
    // Advances by the rows received, not to the reported total, since a page holds at most 12:
    // with 30 rows found, since goes 0, 12, 24, 30.
    last_total += v.at("found").as_array().size();
  }
  for (auto& t : workers) t.join();
  // The canceller loops until this is set, so joining it earlier would never return.
  stop = true;
  canceller.join();
  const auto v = json::parse(h.ok("scan_progress", R"({"since":0})"));
  EXPECT_EQ(v.at("files").as_int64(), 2000);
  EXPECT_EQ(v.at("found_total").as_int64(), 200);
}
