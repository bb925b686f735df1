// The AI commands through the router and the headless driver, with stand-ins.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <mutex>

#include "core/ai/tools.hpp"
#include "core/base/error.hpp"
#include "core/base/process.hpp"
#include "src/backend.hpp"
#include "src/cleanup/carry_out.hpp"
#include "tests/support/call.hpp"
#include "tests/support/processes.hpp"
#include "tests/unit/ai_fixture.hpp"
#include "tests/unit/packed_reply.hpp"

using namespace sk;
using namespace sk::testing;

namespace {

// Events are kept as "name payload" in order of arrival. The lock covers `emit` alone: the tests
// read and clear `lines` without it, so they must do that after the call that emits has been
// answered.
struct RecordedEvents final : EventSink {
  std::mutex lock;
  std::vector<std::string> lines;
  void emit(const std::string& event, const std::string& payload) override {
    std::lock_guard g(lock);
    lines.push_back(event + " " + payload);
  }
};

// Limits that only catch a hang: a loaded machine may be slow to start a stand-in.
Limits patient() { return Limits{.ollama_probe = std::chrono::milliseconds(60000)}; }

// One back end with its own event record. `events` stands before `backend` because members are
// built in order and destroyed in reverse: the sink must exist when the back end is given it and
// must outlive it.
struct Harness {
  explicit Harness(std::unique_ptr<Platform> platform = make_linux_platform("test.sweepkin"), Limits limits = patient())
      : backend(events, std::move(platform), limits) {}
  RecordedEvents events;
  Backend backend;

  // Blocks until the command is answered. Malformed `args_json` throws from the parser before
  // anything is dispatched, and a name no command has fails the test.
  CallResult call(const std::string& name, const std::string& args_json) {
    return sk::testing::call(backend.dispatcher(), name, json::parse(args_json));
  }
  // "ok:<json>" or "err:<text>".
  std::string text(const std::string& name, const std::string& args_json) {
    // `text` holds the JSON of a good answer and the message of a failed one alike, so the prefix
    // is what tells the two apart in a comparison.
    const CallResult a = call(name, args_json);
    return (a.ok ? "ok:" : "err:") + a.text;
  }
};

// Builds the expected JSON by hand, in the order the reply writes its keys. An empty path means
// "installed":false. Nothing is escaped, so a path with a quote or a backslash would not compare
// correctly.
std::string status(const char* id, const char* label, const std::string& path, const char* login, const char* url) {
  return std::string("{\"id\":\"") + id + "\",\"label\":\"" + label + "\",\"path\":\"" + path +
         "\",\"installed\":" + (path.empty() ? "false" : "true") + ",\"login\":\"" + login + "\",\"install_url\":\"" +
         url + "\"}";
}

}  // namespace

// `ai_providers` answers the tools that can be used now, `ai_all_providers` the four known ones
// with their state. The steps go from nothing installed, to ollama without a model, to ollama with
// one, to ollama hanging.
TEST(AiCommands, ProviderLists) {
  ToolFolder t;
  Harness h;
  const auto& c = provider_info(Provider::claude);
  const auto& x = provider_info(Provider::codex);
  const auto& g = provider_info(Provider::gemini);
  const auto& o = provider_info(Provider::ollama);
  EXPECT_EQ(h.text("ai_providers", "{}"), "ok:[]");
  EXPECT_EQ(h.text("ai_all_providers", "{}"),
            "ok:[" + status("claude", "Claude", "", "claude", c.install_url) + "," +
                status("codex", "ChatGPT (Codex)", "", "codex login", x.install_url) + "," +
                status("gemini", "Gemini", "", "gemini", g.install_url) + "," +
                status("ollama", kOllamaLabel, "", "ollama pull llama3.2", o.install_url) + "]");
  // ollama without a model: installed, but not usable.
  t.install({"ollama", "codex"});
  // The listing holds its heading line and nothing below it, which counts as no model. The later
  // scenario adds the line "llama3.2 x", and that alone makes ollama usable.
  t.scenario("args list\nout NAME\\n\n");
  const std::string codex =
      status("codex", "ChatGPT (Codex)", (t.bin() / "codex").string(), "codex login", x.install_url);
  const std::string ollama =
      status("ollama", kOllamaLabel, (t.bin() / "ollama").string(), "ollama pull llama3.2", o.install_url);
  // codex needs only to be found, while ollama must also list a model, so the same moment gives
  // one entry here and an installed ollama in the full list below.
  EXPECT_EQ(h.text("ai_providers", "{}"), "ok:[" + codex + "]");
  EXPECT_NE(h.text("ai_all_providers", "{}").find(ollama), std::string::npos);
  EXPECT_EQ(h.text("ai_test", R"({"provider":"ollama"})"), "err:no Ollama model installed");
  t.scenario("args list\nout NAME\\nllama3.2 x\\n\n");
  EXPECT_EQ(h.text("ai_providers", "{}"), "ok:[" + codex + "," + ollama + "]");
  // A listing that hangs does not hold the window: the probe gives up at the product's own limit.
  t.scenario("args list\nhang 1\n");
  // Default limits instead of patient(), whose probe would wait up to 60 seconds for the hanging
  // listing. codex must still be listed: one tool that gives no answer does not empty the list.
  Harness product(make_linux_platform("test.sweepkin"), Limits{});
  EXPECT_EQ(product.text("ai_providers", "{}"), "ok:[" + codex + "]");
}

// The window's thread runs the router: while ollama hangs over its listing,
// another command still answers at once. The stand-ins hang until the test
// lets them go, so the order of the answers alone shows it.
TEST(AiCommands, ProviderListWaitsOffTheWindowThread) {
  ToolFolder t;
  t.install({"ollama"});
  t.scenario("args list\nwait-file release\nout NAME\\nllama3.2 x\\n\n");
  Harness h;
  std::mutex lock;
  std::vector<std::string> order;
  std::vector<std::future<CallResult>> listings;
  // Does by hand what start_call does, because the resolver must also note the order in which the
  // answers come.
  const auto send = [&](const std::string& name, const std::string& args) {
    auto promise = std::make_shared<std::promise<CallResult>>();
    auto future = promise->get_future();
    Call c;
    c.name = name;
    c.args = json::parse(args);
    c.window = "main";
    // `name` and `promise` are copied because the resolver runs after `send` may have returned.
    // `lock` and `order` are held by reference, so every answer has to be in before the test's
    // scope ends.
    c.resolve = [&, name, promise](CallResult a) {
      {
        // The name goes in before the promise is fulfilled. Whoever gets the result from the
        // future can therefore rely on finding the name in `order`.
        std::lock_guard g(lock);
        order.push_back(name);
      }
      promise->set_value(std::move(a));
    };
    EXPECT_TRUE(h.backend.dispatcher().dispatch(std::move(c)));
    return future;
  };
  for (int i = 0; i < 3; ++i) listings.push_back(send("ai_providers", "{}"));
  // Waiting here cannot depend on the listings: none of them can finish before the file `release`
  // is written further down. If the router were held up by a listing, this would hang rather than
  // pass by luck.
  const CallResult progress = send("scan_progress", R"({"since":0})").get();
  EXPECT_TRUE(progress.ok) << progress.text;
  {
    std::lock_guard g(lock);
    EXPECT_EQ(order, (std::vector<std::string>{"scan_progress"}));
  }
  // The file's existence is the signal, so it may be empty. It must come before the loop below,
  // which waits for the listings.
  write_file(t.bin() / "release", "");
  for (auto& f : listings) {
    const CallResult a = f.get();
    EXPECT_TRUE(a.ok) << a.text;
  }
  // Read without the lock: the four futures have been waited for, and each name was added before
  // its future became ready.
  EXPECT_EQ(order.size(), 4u);
}

// A provider may be given as a string or as a map with one key whose value is null. The cases
// cover each way of missing that, and the message names the command and the argument at fault.
TEST(AiCommands, ProviderArgument) {
  ToolFolder t;
  // Both programs are installed so that the empty call record below means something: an argument
  // wrongly let through would find a program to start.
  t.install({"claude", "osascript"});
  t.scenario("out OK\n");
  Harness h;
  for (const char* command : {"ai_test", "ai_sign_in"}) {
    const std::string pre = std::string("err:invalid args `provider` for command `") + command + "`: ";
    struct Case {
      const char* args;
      std::string want;
    } cases[] = {
        {"{}", pre + "command " + command + " missing required key provider"},
        {R"({"provider":"Claude"})",
         pre + "unknown variant `Claude`, expected one of `claude`, `codex`, `gemini`, `ollama`"},
        {R"({"provider":{"nope":null}})",
         pre + "unknown variant `nope`, expected one of `claude`, `codex`, `gemini`, `ollama`"},
        {R"({"provider":{}})", pre + "invalid value: map, expected map with a single key"},
        {R"({"provider":{"claude":null,"codex":null}})", pre + "invalid value: map, expected map with a single key"},
        {R"({"provider":{"claude":1}})", pre + "invalid type: integer `1`, expected unit"},
        {R"({"provider":5})", pre + "invalid type: integer `5`, expected string or map"},
        {R"({"provider":null})", pre + "invalid type: null, expected string or map"},
        {R"({"provider":["claude"]})", pre + "invalid type: sequence, expected string or map"},
    };
    for (const auto& c : cases) EXPECT_EQ(h.text(command, c.args), c.want) << command << " " << c.args;
  }
  // Nothing was started for a refused argument.
  EXPECT_TRUE(t.calls().empty());
  EXPECT_EQ(h.text("ai_test", R"({"provider":{"claude":null}})"), "ok:\"Connected\"");
}

TEST(AiCommands, ConnectionTest) {
  ToolFolder t;
  t.install({"gemini"});
  Harness h;
  // The reply has blanks around it and a line end, and the message quotes it trimmed.
  t.scenario("out " + esc("  Hello there \n") + "\n");
  EXPECT_EQ(h.text("ai_test", R"({"provider":"gemini"})"), "err:Unexpected reply: Hello there");
  // "okay" passes although the tool is asked for OK: the reply is not compared letter for letter.
  t.scenario("out okay\n");
  EXPECT_EQ(h.text("ai_test", R"({"provider":"gemini"})"), "ok:\"Connected\"");
  // codex was never installed here, so the error comes from looking for the tool and not from a
  // reply.
  EXPECT_EQ(h.text("ai_test", R"({"provider":"codex"})"), "err:ChatGPT (Codex) is not installed");
}

TEST(AiCommands, ConnectionTestGivesUpAtItsLimit) {
  ToolFolder t;
  t.install({"gemini"});
  t.scenario("hang 1\n");
  Limits limits = patient();
  // Only this limit is shortened. The message still says "within a minute" after 100 ms, because
  // its words are fixed and not worked out from the limit.
  limits.ai_test = std::chrono::milliseconds(100);
  Harness h(make_linux_platform("test.sweepkin"), limits);
  EXPECT_EQ(h.text("ai_test", R"({"provider":"gemini"})"), "err:Gemini did not answer within a minute.");
}

// The headless driver, stopped while a pick waits on a tool that has started
// a program of its own: nothing of the tool may keep running.
TEST(AiCommands, EndingTheAppWhileAPickRunsEndsTheTool) {
  ToolFolder t;
  t.install({"claude"});
  t.scenario("grandchild 1\nhang 1\n");
  // SIGTERM can be caught, so the driver can end the tool's whole group. SIGKILL cannot, which
  // leaves the tool to the system, so the two rounds check different things at the end.
  for (const int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    // The second round must not find the first round's `.grandchild` file, or it would take the
    // process ids of programs that are long gone.
    t.forget_calls();
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    // The actions run in the child in the order they are added: the pipe's read end becomes
    // standard input, the answers go to /dev/null, and the child's copy of the write end is
    // closed. With that copy open, the driver would hold its own input open and never see it end.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    char* argv[] = {const_cast<char*>(SWEEPKIN_INVOKE_PATH), nullptr};
    pid_t app = 0;
    ASSERT_EQ(::posix_spawn(&app, SWEEPKIN_INVOKE_PATH, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    const std::string pick =
        R"({"id":1,"cmd":"ai_pick","args":{"provider":"claude","title":"T","items":[{"path":"/x","size":0,"reason":"r"}]}})"
        "\n";
    // One short line fits in the empty pipe, so the write is complete whether or not the driver
    // has begun to read. The write end stays open until the driver has been collected, so it is
    // the signal and not the end of input that stops it.
    ASSERT_EQ(::write(input[1], pick.data(), pick.size()), static_cast<ssize_t>(pick.size()));

    // The tool and its own child are running.
    pid_t tool = 0, grandchild = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (grandchild == 0 && std::chrono::steady_clock::now() < deadline) {
      for (const auto& e : fs::directory_iterator(t.bin() / "calls"))
        if (e.path().extension() == ".grandchild") {
          tool = std::stoi(e.path().stem().string());
          grandchild = std::stoi(read_file(e.path()));
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Without this the signal might reach the driver before the tool had a child, and the checks
    // below would pass without testing anything.
    ASSERT_NE(grandchild, 0);

    // The signal goes to the driver alone and not to a process group, so whatever else ends was
    // ended by the driver or by the system.
    ASSERT_EQ(::kill(app, sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(app, &status, 0), app);
    ::close(input[1]);
    // For SIGTERM too the driver must die of the signal itself, even after ending its tool: an
    // exit with a code would fail here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
    if (sig == SIGTERM) {
      // The tool's process id serves as the group's id, as the tool leads a group of its own. An
      // empty group means that the grandchild has gone too.
      EXPECT_TRUE(await_group_ended(tool));
    } else {
      // Nothing runs in a killed app: the tool itself is ended by the system
      // (its parent-death signal); what it started is beyond reach then.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      // The signal to the tool comes from the system after the driver's death, with no moment to
      // wait on, so its state is polled. A tool that has ended but is not yet collected counts as
      // not running.
      while (process_running(tool) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_FALSE(process_running(tool));
      ::kill(-tool, SIGKILL);
      // The group outlives its leader as long as the grandchild is in it, so a signal to the
      // negative id still reaches what the tool left behind. This keeps the test from leaving a
      // program running.
      EXPECT_TRUE(await_group_ended(tool));
    }
  }
}

TEST(AiCommands, SignInOpensTheFixedCommandOnly) {
  ToolFolder t;
  // The page cannot choose what runs: any other key is ignored.
  const char* args = R"({"provider":"codex","login":"rm -rf ~","command":"evil"})";
  // The terminal starts in a private folder of its own, never the app's: the
  // tools read settings from the folder they start in and every one above.
  ScopedEnv rt("XDG_RUNTIME_DIR", std::nullopt);
  // With neither variable set, the folder falls back to `.cache` below the home folder, which is
  // the path expected next.
  ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
  const std::string folder = (fs::canonical(t.home()) / ".cache/sweepkin-sign-in").string();
  {
    // The Mac way: osascript with "-e" and the whole script as one argument,
    // for a tool that is not even installed.
    t.install({"osascript"});
    Harness mac(make_mac_platform("test.sweepkin"));
    EXPECT_EQ(mac.text("ai_sign_in", args), "ok:null");
    const auto calls = t.await_calls_of("osascript", 1);
    ASSERT_EQ(calls.size(), 1u);
    // The folder travels as the script's argument, never inside its text.
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-e", golden("ai/sign_in_codex.applescript"), folder}));
    EXPECT_EQ(calls[0].cwd, folder);
    EXPECT_EQ(calls[0].cwd_mode, "700");
    // Linux uses AppleScript too where it exists.
    t.forget_calls();
    Harness linux_with(make_linux_platform("test.sweepkin"));
    EXPECT_EQ(linux_with.text("ai_sign_in", R"({"provider":"ollama"})"), "ok:null");
    const auto again = t.await_calls_of("osascript", 1);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].args, (std::vector<std::string>{"-e", sign_in_script(Provider::ollama), folder}));
    // The comparison above uses the product's own function on both sides and would not notice a
    // wrong command. This line checks the login text itself.
    EXPECT_NE(again[0].args[1].find("\" && ollama pull llama3.2\"\n"), std::string::npos);
    fs::remove(t.bin() / "osascript");
  }
  // Linux without osascript: the terminal emulator, with the command as words.
  Harness linux(make_linux_platform("test.sweepkin"));
  // With no osascript and no terminal emulator, the message gives the command to type, taken from
  // the provider and not from the page's `login` key.
  EXPECT_EQ(linux.text("ai_sign_in", args),
            "err:No terminal program was found. To sign in, run this in a terminal: codex login");
  t.install({"x-terminal-emulator"});
  t.forget_calls();
  EXPECT_EQ(linux.text("ai_sign_in", args), "ok:null");
  const auto calls = t.await_calls_of("x-terminal-emulator", 1);
  ASSERT_EQ(calls.size(), 1u);
  // Each word is an argument of its own, so no shell has to split the command.
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-e", "codex", "login"}));
  EXPECT_EQ(calls[0].cwd, folder);
  // A folder under that name that is not private is not used.
  fs::permissions(folder, fs::perms::all);
  ASSERT_TRUE(t.await_ended());
  t.forget_calls();
  EXPECT_EQ(linux.text("ai_sign_in", args),
            "err:No private folder could be made for the sign-in to run in: " + folder + " is not a private folder");
  EXPECT_TRUE(t.calls().empty());
  // Made private again so that the Mac case below gets past the folder check and fails on the
  // missing osascript, which was removed above.
  fs::permissions(folder, fs::perms::owner_all);
  // On the Mac a missing osascript is the system's error text.
  Harness mac(make_mac_platform("test.sweepkin"));
  EXPECT_EQ(mac.text("ai_sign_in", args), "err:" + os_error_text(ENOENT));
}

// The refusals come first and start no tool. `title` is checked before `items`, as the first case
// shows, and inside an item the message names the missing or wrongly typed value.
TEST(AiCommands, CleanUpPick) {
  ToolFolder t;
  t.install({"claude"});
  Harness h;
  const std::string pre = "err:invalid args `items` for command `ai_pick`: ";
  struct Case {
    const char* args;
    std::string want;
  } cases[] = {
      {R"({"provider":"claude","items":[]})",
       "err:invalid args `title` for command `ai_pick`: command ai_pick missing required key title"},
      {R"({"provider":"claude","title":"T"})", pre + "command ai_pick missing required key items"},
      {R"({"provider":"claude","title":"T","items":{}})", pre + "invalid type: map, expected a sequence"},
      {R"({"provider":"claude","title":"T","items":[5]})", pre + "invalid type: integer `5`, expected struct PickItem"},
      {R"({"provider":"claude","title":"T","items":[{"path":"/a","reason":"r"}]})", pre + "missing field `size`"},
      {R"({"provider":"claude","title":"T","items":[{"path":"/a","size":-1,"reason":"r"}]})",
       pre + "invalid value: integer `-1`, expected u64"},
      {R"({"provider":"claude","title":"T","items":[{"path":"/a","size":1.5,"reason":"r"}]})",
       pre + "invalid type: floating point `1.5`, expected u64"},
      {R"({"provider":"claude","title":"T","items":[{"path":7,"size":1,"reason":"r"}]})",
       pre + "invalid type: integer `7`, expected a string"},
      {R"({"provider":"claude","title":9,"items":[]})",
       "err:invalid args `title` for command `ai_pick`: invalid type: integer `9`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.text("ai_pick", c.args), c.want) << c.args;
  EXPECT_TRUE(t.calls().empty());

  // Items are numbered from 1. Of the picks 2 and 3 only 2 exists, so `clean` becomes ["/b"] and 3
  // is dropped; the keep entry 1 becomes "/a" with its reason. The unknown key `extra` in the
  // first item is ignored.
  t.scenario("out {\"summary\":\"Fine.\",\"clean\":[2,3],\"keep\":[[1,\"in use\"]]}\n");
  EXPECT_EQ(h.text("ai_pick", R"({"provider":"claude","title":"Caches","items":[)"
                              R"({"path":"/a","size":1,"reason":"r","extra":true},)"
                              R"({"path":"/b","size":2,"reason":"r"}]})"),
            R"(ok:{"clean":["/b"],"keep":[["/a","in use"]],"summary":"Fine."})");
  // A second object after a complete first one spoils the whole reply. The empty item list is no
  // error in itself: the tool is still asked.
  t.scenario("out {\"clean\":[]} {}\n");
  EXPECT_EQ(h.text("ai_pick", R"({"provider":"claude","title":"C","items":[]})"),
            "err:the AI reply was not valid JSON");
}

namespace {

// Puts in the state what these tests need of a scan: loose files, roots and existing folders. No
// analysis is stored, so a style made from this state has none to belong to.
void seed(AppState& state, std::vector<FileEntry> files, std::vector<std::string> roots,
          std::vector<ExistingFolder> existing = {}) {
  state.loose_files.set(std::move(files));
  state.roots.set(std::move(roots));
  state.existing_folders.set(std::move(existing));
}

}  // namespace

TEST(AiCommands, CategorizeArgumentsAndEmptyScan) {
  ToolFolder t;
  t.install({"claude"});
  Harness h;
  // A missing depth is allowed. The scan is empty in the cases below as well, yet they answer the
  // argument's error, so arguments are checked before the files.
  EXPECT_EQ(h.text("ai_categorize", R"({"provider":"claude"})"), "err:Nothing to sort \xe2\x80\x94 run a scan first.");
  EXPECT_EQ(h.text("ai_categorize", R"({"provider":"claude","depth":"Detailed"})"),
            "err:invalid args `depth` for command `ai_categorize`: unknown variant `Detailed`, expected `smart` or "
            "`detailed`");
  EXPECT_EQ(h.text("ai_categorize", R"({"provider":"claude","depth":"quick"})"),
            "err:invalid args `depth` for command `ai_categorize`: unknown variant `quick`, expected `smart` or "
            "`detailed`");
  EXPECT_EQ(h.text("ai_categorize", R"({"depth":"smart"})"),
            "err:invalid args `provider` for command `ai_categorize`: command ai_categorize missing required key "
            "provider");
  // The empty scan is noticed before the first progress event is sent and before the tool is
  // started.
  EXPECT_TRUE(h.events.lines.empty());
  EXPECT_TRUE(t.calls().empty());
}

TEST(AiCommands, CategorizeAnswersTheAiStyleAndEmitsProgress) {
  ToolFolder t;
  t.install({"claude"});
  Harness h;
  std::vector<FileEntry> files;
  for (int i = 1; i <= 9; ++i) files.push_back({"/h/Desktop/p" + std::to_string(i) + ".jpg", 100, 1622505600});
  // The quotes in this name must survive three ways: plain in the prompt, escaped in the samples
  // and escaped in the list of sources. It is file 10 in the prompt and index 9 in the packed
  // moves.
  files.push_back({"/h/Desktop/Tax \"2024\".pdf", 5, 0});
  // The existing folder is "Taxes" while the reply says "taxes". The group must join that folder
  // under its spelling on disk, with "existing" and "into_existing" true.
  seed(h.backend.state(), files, {"/h/Desktop"}, {{"Taxes", "/h/Desktop/Taxes", "/h/Desktop", 1, {"x.pdf"}}});
  t.scenario(
      "out {\"groups\":[{\"name\":\"Rome trip\",\"why\":\"\",\"suggest\":\"keep\",\"files\":[1,2,3,4,5,6,7,8,9]},"
      "{\"name\":\"taxes\",\"why\":\"Tax \\\\\"papers\\\\\"\",\"files\":[10]}]}\n");
  const std::string answer = h.text("ai_categorize", R"({"provider":"claude","depth":{"detailed":null}})");
  // The moves travel packed as the analysis reply packs a style's, over the
  // style's own list of sources; with no analysis held, the style is not held.
  std::string pairs;
  // Each pair is a source index and a target index, both from 0: "0 0 " to "8 0 " send the nine
  // photos to Rome trip, and the "9 1" added below sends the tax file to Taxes.
  for (int i = 0; i < 9; ++i) pairs += std::to_string(i) + " 0 ";
  std::string names;
  for (int i = 1; i <= 9; ++i) names += "\"p" + std::to_string(i) + ".jpg\",";
  // Rome trip counts 9 files of 100 bytes, so 900, and shows four samples of the nine. Its empty
  // "why" is left out of the answer, and so is the "suggest" that the second group never had.
  EXPECT_EQ(answer,
            "ok:{\"id\":\"ai\",\"title\":\"AI\",\"blurb\":\"Grouped by what the files are about: projects, clients, "
            "trips, tax years\xe2\x80\xa6\",\"folders\":["
            R"({"name":"Rome trip","count":9,"bytes":900,"samples":["p1.jpg","p2.jpg","p3.jpg","p4.jpg"],)"
            R"("suggest":"keep","existing":false},)"
            R"({"name":"Taxes","count":1,"bytes":5,"samples":["Tax \"2024\".pdf"],"why":"Tax \"papers\"",)"
            R"("existing":true}],"moves":10,"packed_plan":{"targets":[)"
            R"({"dir":"/h/Desktop/Rome trip","folder":"Rome trip","into_existing":false},)"
            R"({"dir":"/h/Desktop/Taxes","folder":"Taxes","into_existing":true}],"moves":")" +
                pairs + R"(9 1","names":[]},"plan_files":{"dirs":["/h/Desktop"],"dir_of":"0 0 0 0 0 0 0 0 0 0",)" +
                R"("names":[)" + names + R"("Tax \"2024\".pdf"]}})");
  // The prompt had one line per file.
  EXPECT_NE(t.calls().at(0).stdin_bytes->find("\n10: Desktop/Tax \"2024\".pdf"), std::string::npos);
  // The total is 1 until the batches are known, then 2: one batch and the merge. The events show
  // the names as the tool gave them, so "taxes" stays in lower case here although the answer says
  // "Taxes".
  EXPECT_EQ(h.events.lines,
            (std::vector<std::string>{
                R"(ai-progress {"stage":"Preparing file list","done":0,"total":1,"groups":[]})",
                R"(ai-progress {"stage":"Asking Claude about 10 files","done":0,"total":2,"groups":[]})",
                R"(ai-progress {"stage":"Read batch 1 of 1","done":1,"total":2,"groups":["Rome trip","taxes"]})",
                R"(ai-progress {"stage":"Merging similar folders","done":1,"total":2,"groups":["Rome trip","taxes"]})",
                R"(ai-progress {"stage":"Done","done":2,"total":2,"groups":["Rome trip","taxes"]})",
            }));
  // Depth left out is smart: the nine photos form one cluster line.
  h.events.lines.clear();
  t.forget_calls();
  t.scenario("out {\"groups\":[{\"name\":\"Photos\",\"files\":[1]}]}\n");
  ASSERT_TRUE(h.call("ai_categorize", R"({"provider":"claude"})").ok);
  EXPECT_NE(t.calls().at(0).stdin_bytes->find("\n1: Desktop/ \xc2\xb7 9 Images files like p1.jpg"), std::string::npos);
  EXPECT_EQ(h.events.lines.at(0),
            R"(ai-progress {"stage":"Grouping look-alike files","done":0,"total":1,"groups":[]})");
  // A failed run answers its error and sends no closing events.
  h.events.lines.clear();
  t.scenario("exit 1\nerr Not logged in\\n\n");
  EXPECT_EQ(h.text("ai_categorize", R"({"provider":"claude"})"), "err:Claude failed: Not logged in");
  // As in the run above, two events come before the first batch is read; the failure ends the run
  // there.
  EXPECT_EQ(h.events.lines.size(), 2u);
}

TEST(AiCommands, ThroughTheHeadlessDriver) {
  ToolFolder t;
  t.install({"gemini"});
  // Two replies in one scenario: the first is for a prompt that starts with the connection test's
  // words, the second for the pick. The categorize request needs none, as its scan is empty.
  t.scenario("starts Reply with exactly\nout OK\n---\nout {\"clean\":[1]}\n");
  ProcessSpec job;
  job.program = SWEEPKIN_INVOKE_PATH;
  job.input =
      R"({"id":1,"cmd":"ai_test","args":{"provider":"gemini"}})"
      "\n"
      R"({"id":2,"cmd":"ai_categorize","args":{"provider":"gemini"}})"
      "\n"
      R"({"id":3,"cmd":"ai_pick","args":{"provider":"gemini","title":"T","items":[{"path":"/x","size":0,"reason":"r"}]}})"
      "\n";
  const ProcessResult r = run_process(job);
  ASSERT_TRUE(r.success()) << r.err;
  std::vector<std::string> lines;
  for (size_t start = 0; start < r.out.size();) {
    const size_t end = r.out.find('\n', start);
    lines.push_back(r.out.substr(start, end - start));
    start = end + 1;
  }
  // Commands may answer in any order. Each line begins with its id, so sorting puts them in the
  // order of the requests.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"id":1,"ok":"Connected"})",
                       "{\"id\":2,\"err\":\"Nothing to sort \xe2\x80\x94 run a scan first.\"}",
                       R"({"id":3,"ok":{"clean":["/x"],"keep":[],"summary":""}})",
                   }));
}

// The AI style sorts exactly the files the rule styles sort: a duplicate copy
// that the clean-up removes is not also moved, so the plan check has nothing
// listed twice and the count on the sort button is the count sorted.
TEST(AiCommands, CategorizeSortsTheFilesTheRuleStylesSort) {
  ToolFolder t;
  t.install({"claude"});
  ScopedEnv cache("XDG_CACHE_HOME", (t.root() / "cache").string());
  const fs::path desk = t.home() / "Desktop";
  fs::create_directories(desk);
  const std::string photo(70000, 'q');
  write_file(desk / "beach.jpg", photo);
  write_file(desk / "beach copy.jpg", photo);
  write_file(desk / "notes.txt", "x");
  write_file(desk / "film.part", "x");
  Harness h;
  const CallResult scanned = h.call("analyze_folder", json::serialize(json::object{{"path", desk.string()}}));
  ASSERT_TRUE(scanned.ok) << scanned.text;
  const json::value a = json::parse(scanned.text);
  // Four files were written. The second copy of the photo and the unfinished download are to be
  // removed, which leaves one photo and the notes to sort.
  EXPECT_EQ(a.at("organize_files").to_number<uint64_t>(), 2u);
  std::vector<std::string> removes;
  for (const auto& g : a.at("delete").as_array())
    for (const auto& item : g.at("items").as_array()) removes.emplace_back(item.at("path").as_string());
  ASSERT_EQ(removes.size(), 2u);  // one copy of the photo, and the unfinished download

  // Every prompt line goes into one folder.
  t.scenario("out {\"groups\":[{\"name\":\"Stuff\",\"files\":[1,2,3,4,5]}]}\n");
  // Detailed depth gives each file a line of its own. The reply names numbers up to 5, more than
  // there are files on the desktop, so any file wrongly offered to the tool would show up as an
  // extra move; numbers without a file are ignored.
  const CallResult sorted = h.call("ai_categorize", R"({"provider":"claude","depth":"detailed"})");
  ASSERT_TRUE(sorted.ok) << sorted.text;
  const json::value style = json::parse(sorted.text);
  EXPECT_EQ(style.at("moves").to_number<uint64_t>(), 2u);
  json::array moves;
  // Turns the packed index pairs back into full paths, which can be compared with the paths to
  // remove and sent to the plan check.
  for (const PlanMove& m : unpack(style, files_of(style))) {
    EXPECT_TRUE(std::find(removes.begin(), removes.end(), m.from) == removes.end()) << m.from << " is also removed";
    moves.push_back(json::object{{"from", m.from}, {"to", m.to}});
  }
  ASSERT_EQ(moves.size(), 2u);

  json::array removed;
  for (const auto& r : removes) removed.push_back(json::value(r));
  const CallResult checked =
      h.call("check_plan",
             json::serialize(json::object{{"moves", moves}, {"removes", removed}, {"restGroups", json::array{}}}));
  ASSERT_TRUE(checked.ok) << checked.text;
  const json::value check = json::parse(checked.text);
  EXPECT_EQ(check.at("moves").to_number<uint64_t>(), 2u);
  EXPECT_EQ(check.at("removes").to_number<uint64_t>(), 2u);
  EXPECT_EQ(check.at("checks"), json::array{}) << checked.text;

  // The back end holds the AI style beside the rule styles of the analysis it
  // was made for, so a request may name it instead of sending its moves; a
  // later scan holds only its own styles.
  const uint64_t id = a.at("analysis_id").to_number<uint64_t>();
  EXPECT_EQ(style.at("analysis_id").to_number<uint64_t>(), id);
  // A request that names the style by analysis and sends no moves of its own. The removes are
  // still sent in full.
  const auto named = [&](uint64_t analysis) {
    return json::serialize(json::object{{"moves", json::array{}},
                                        {"removes", removed},
                                        {"restGroups", json::array{}},
                                        {"style", "ai"},
                                        {"analysisId", analysis}});
  };
  const CallResult by_name = h.call("check_plan", named(id));
  ASSERT_TRUE(by_name.ok) << by_name.text;
  // The same text as for the moves sent in full, two moves included, although this request's own
  // list was empty: the moves were taken from the held style.
  EXPECT_EQ(by_name.text, checked.text);
  // Scanning the same folder again replaces the analysis, even though no file has changed.
  ASSERT_TRUE(h.call("analyze_folder", json::serialize(json::object{{"path", desk.string()}})).ok);
  EXPECT_EQ(h.text("check_plan", named(id)), std::string("err:") + kStalePlanText);
  // The new analysis has the next id. It is current, so the request is not stale, but the AI style
  // was made for the one before it and is unknown here.
  EXPECT_EQ(h.text("check_plan", named(id + 1)), std::string("err:") + kUnknownStyleText);
}
