/*
 * Drives a complete Application against a fake host and a fake platform and checks what a page
 * would see: the JSON text of its answers, the scripts run in its window and the files served to
 * it. A test builds a Shell, passes messages to on_message and drains the host's queue until the
 * reply callback has run. Side effects are then read from the fakes: log->calls for what was
 * opened, and host.pickers, host.quits and host.scripts for what the host was asked to do. Answers
 * are either {"ok":...} or {"err":...} and are mostly compared whole, so changed wording or key
 * order fails here.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "shell/application.hpp"
#include "sweepkin_config.hpp"
#include "tests/shell/fakes.hpp"
#include "tests/shell/support.hpp"

using namespace sk;
using namespace sk::shell;
using namespace sk::testing;

namespace {

const std::string kPage = "sweepkin://localhost/index.html";

// Member order matters: app is declared last and so destroyed first, while the host it was built
// with and the shared log still exist.
struct Shell {
  // Plugins and the platform state are registered first, then the dispatcher, and build comes last
  // because it joins the finished set to the context and the host.
  explicit Shell(StartInfo start = {}) : app(std::move(start)) {
    app.plugin(make_updater_plugin());
    app.plugin(make_process_plugin());
    app.manage_state(std::make_unique<FakePlatform>(log));
    app.plugin(make_opener_plugin());
    app.plugin(make_dialog_plugin());
    app.install_dispatcher();
    app.build(build_app_context(builtin_config(), builtin_assets()), host);
  }

  // Sends one message and answers the reply the page gets, waiting for it on
  // the "main thread".
  std::string call(const std::string& message, const std::string& page = kPage, const std::string& window = "main") {
    // The callback shares ownership of this slot, so an answer that arrives after the wait has
    // given up does not write to a dead local.
    auto reply = std::make_shared<std::optional<std::string>>();
    app.on_message(window, page, Application::Frame::main, message, [reply, this](const std::string& text) {
      EXPECT_EQ(std::this_thread::get_id(), host.main);
      // Both checks run inside the callback, so an answer on the wrong thread or a second answer
      // is caught at the moment it happens.
      EXPECT_FALSE(reply->has_value()) << "answered twice";
      *reply = text;
    });
    // The message is printed on failure, which tells apart the many calls made from one test.
    EXPECT_TRUE(host.drain_until([&] { return reply->has_value(); })) << message;
    // The fallback text is not valid JSON, so a missing answer fails the caller's comparison
    // readably instead of throwing.
    return reply->value_or("no answer");
  }
  // Both parts are pasted in unescaped, so args must already be JSON text: cmd("scan_progress",
  // {"since":0}) sends {"cmd":"scan_progress","args":{"since":0}}.
  std::string cmd(const std::string& name, const std::string& args = "{}") {
    return call(R"({"cmd":")" + name + R"(","args":)" + args + "}");
  }

  // Shared with the FakePlatform, which is moved into app; this copy is how a test still reads
  // what the platform was asked to do.
  std::shared_ptr<FakePlatform::Log> log = std::make_shared<FakePlatform::Log>();
  FakeHost host;
  Application app;
};

// Goes through the JSON serializer so that quotes and backslashes in the text are escaped as in a
// real answer: a"b becomes {"err":"a\"b"}.
std::string err(const std::string& text) { return to_text(json::object{{"err", text}}); }

// What core_info answers the page: this build's version and system.
const std::string kInfo = R"({"ok":{"version":")" + std::string(config::version) + R"(","os":"linux"}})";

}  // namespace

TEST(Bridge, SystemCommandsAnswerWithTheirJsonText) {
  Shell s;
  EXPECT_EQ(s.cmd("core_info"), kInfo);
  // A command without arguments accepts a message with no args key and one where args is null.
  // With no scan running, cancelling still succeeds.
  EXPECT_EQ(s.call(R"({"cmd":"cancel_scan"})"), R"({"ok":null})");
  EXPECT_EQ(s.call(R"({"cmd":"cancel_scan","args":null})"), R"({"ok":null})");
  // The first 22 characters end inside the second key. That fixes files as the first field, at
  // zero before any scan, and leaves the later fields free to change.
  EXPECT_EQ(s.cmd("scan_progress", R"({"since":0})").substr(0, 22), R"({"ok":{"files":0,"byte)");
}

TEST(Bridge, ErrorTextsReachThePageUnchanged) {
  Shell s;
  // cmd sends {} here, so the required key is absent rather than of the wrong type, which has its
  // own text below.
  EXPECT_EQ(s.cmd("scan_progress"),
            err("invalid args `since` for command `scan_progress`: command scan_progress missing required key since"));
  // Two layers of escaping meet here. The value is x "quoted", the error text shows it as a quoted
  // string with escaped quotes, and err() escapes that text again for the JSON answer.
  EXPECT_EQ(s.cmd("scan_progress", R"({"since":"x \"quoted\""})"),
            err("invalid args `since` for command `scan_progress`: invalid type: string \"x \\\"quoted\\\"\", "
                "expected u64"));
  EXPECT_EQ(s.cmd("analyze_everything"), err("command analyze_everything not found"));
  // Granted to the page but not a command of this shell.
  EXPECT_EQ(s.cmd("plugin:window|title"), err("command plugin:window|title not found"));
  // Text that is not JSON, JSON that is not an object, and an object whose cmd is absent or not a
  // string share one error. Even the empty message gets an answer, so the page is not left
  // waiting.
  for (const char* bad : {"", "null", "[]", "42", R"({"cmd":5})", R"({"args":{}})", "{not json"})
    EXPECT_EQ(s.call(bad), err("the bridge message is malformed")) << bad;
}

TEST(Bridge, OtherOriginsAndWindowsAreRefused) {
  Shell s;
  // The refusal names the origin alone, without the path of the calling page.
  EXPECT_EQ(s.call(R"({"cmd":"core_info"})", "https://example.com/page"),
            err("calls from https://example.com are not allowed"));
  // about:blank has no origin to name, so the text says "this page" instead. Listening to events
  // is refused just like a command.
  EXPECT_EQ(s.call(R"({"cmd":"plugin:event|listen","args":{"event":"e","id":1}})", "about:blank"),
            err("calls from this page are not allowed"));
  // The development server's address is an outside origin here because this Shell was started
  // without dev_server.
  EXPECT_EQ(s.call(R"({"cmd":"core_info"})", "http://localhost:1420/index.html"),
            err("calls from http://localhost:1420 are not allowed"));
  // The page address is fine but the window holds no grant for the dialog. The error names a
  // window other than main; the refusals for main below do not.
  EXPECT_EQ(s.call(R"({"cmd":"plugin:dialog|open","args":{"directory":true}})", kPage, "second"),
            err("dialog.open not allowed on window second"));
  // The refusal came before the host was asked to show anything.
  EXPECT_TRUE(s.host.pickers.empty());
  EXPECT_EQ(s.cmd("plugin:dialog|message", R"({"message":"hi"})"), err("dialog.message not allowed"));
  EXPECT_EQ(s.cmd("plugin:process|exit", R"({"code":0})"), err("process.exit not allowed"));
  // The refused exit never reached the host either.
  EXPECT_TRUE(s.host.quits.empty());
}

TEST(Bridge, AFrameInsideThePageGetsNoAnswer) {
  Shell s;
  // What the page's frames send: a reply each could hear, and whether the
  // bridge has let go of it.
  struct Sent {
    std::optional<std::string> heard;
    // Expires once the last copy of the reply callback is destroyed, which shows from outside that
    // the bridge has dropped it.
    std::weak_ptr<int> held;
  };
  const auto send = [&](Application::Frame frame, const std::string& message) {
    auto sent = std::make_shared<Sent>();
    // The local pointer dies when send returns. From then on the callback's copies alone keep the
    // token alive.
    auto token = std::make_shared<int>(0);
    sent->held = token;
    s.app.on_message("main", kPage, frame, message, [sent, token](const std::string& text) { sent->heard = text; });
    return sent;
  };
  // The page listens for "e" first on purpose. Without a listener an accepted emit would just be
  // queued, and the empty scripts list at the end would prove nothing.
  const auto listens = send(Application::Frame::main, R"({"cmd":"plugin:event|listen","args":{"event":"e","id":1}})");
  ASSERT_TRUE(s.host.drain_until([&] { return listens->heard.has_value(); }));
  const auto from_frame = send(Application::Frame::other, R"({"cmd":"core_info"})");
  const auto opens =
      send(Application::Frame::other, R"({"cmd":"plugin:opener|open_url","args":{"url":"https://a.example/"}})");
  const auto emits = send(Application::Frame::other, R"({"cmd":"plugin:event|emit","args":{"event":"e","payload":1}})");
  // From the main frame this text would be answered with the malformed-message error; from another
  // frame even that is withheld.
  const auto malformed = send(Application::Frame::other, "{not json");
  // The main frame's call, sent after them, is answered; theirs never are.
  const auto from_page = send(Application::Frame::main, R"({"cmd":"core_info"})");
  // The later main-frame answer marks the point at which the silence of the earlier messages is
  // judged, so no fixed delay is needed.
  ASSERT_TRUE(s.host.drain_until([&] { return from_page->heard.has_value(); }));
  EXPECT_EQ(*from_page->heard, kInfo);
  // The streamed value is evaluated only when the check fails, that is when heard holds a text, so
  // the dereference is valid.
  for (const auto& sent : {from_frame, opens, emits, malformed}) {
    EXPECT_FALSE(sent->heard.has_value()) << *sent->heard;
    // Nothing of theirs is kept waiting for an answer that never comes.
    EXPECT_TRUE(sent->held.expired());
  }
  // And nothing they asked for was done.
  EXPECT_TRUE(s.log->calls.empty());
  // The emit from the frame would have shown up here as a script, since the page is listening for
  // that event.
  EXPECT_TRUE(s.host.scripts.empty());
}

TEST(Bridge, DevelopmentBuildsTakeCallsFromTheDevelopmentServer) {
  StartInfo dev;
  dev.dev_server = true;
  Shell s(dev);
  EXPECT_EQ(s.call(R"({"cmd":"core_info"})", "http://localhost:1420/"), kInfo);
  // The window's relative url, index.html, is joined to the development address when dev_server is
  // set.
  EXPECT_EQ(s.app.page_url(s.app.context().windows[0]), "http://localhost:1420/index.html");
  // The same window configuration in a Shell with default start info resolves to the app scheme,
  // so the start info decides the base and not the context.
  EXPECT_EQ(Shell().app.page_url(s.app.context().windows[0]), "sweepkin://localhost/index.html");
}

// An answer of megabytes: the error text of a `since` that is a long text.
std::string large_call(const std::string& x) { return R"({"cmd":"scan_progress","args":{"since":")" + x + R"("}})"; }
// The answer's length is a fixed frame plus the length of x, as long as x needs no escaping. The
// size arithmetic below relies on that.
std::string large_answer(const std::string& x) {
  return err("invalid args `since` for command `scan_progress`: invalid type: string \"" + x + "\", expected u64");
}

TEST(Bridge, AnAnswerOfMegabytesIsHeldForThePageToFetchOnce) {
  Shell s;
  // The filler alone is as long as the bound, so the frame around it pushes the answer over.
  const std::string x(Application::kHeldAnswerBytes, 'x');
  // The message carries a path in place of the answer. Numbering starts at 1 in each Application.
  EXPECT_EQ(s.call(large_call(x)), R"({"at":"/answer/1"})");
  const auto held = s.app.serve("/answer/1");
  EXPECT_EQ(held.status, 200);
  EXPECT_EQ(held.mime, "application/json");
  EXPECT_EQ(held.body, large_answer(x));
  // Serving an answer gives it up, so a second fetch of the same path finds nothing.
  EXPECT_EQ(s.app.serve("/answer/1").status, 404);
  // One just under the bound is answered in the message itself.
  const std::string under(Application::kHeldAnswerBytes - large_answer("").size(), 'y');
  // The frame's length was subtracted from the filler, so this answer is exactly kHeldAnswerBytes
  // long and still goes inline. An answer has to be longer than the bound to be held.
  EXPECT_EQ(s.call(large_call(under)), large_answer(under));
  // No number, a number not handed out, trailing text and a negative number are plain misses.
  for (const char* path : {"/answer/", "/answer/2", "/answer/1x", "/answer/-1"})
    EXPECT_EQ(s.app.serve(path).status, 404) << path;
}

TEST(Bridge, OnlyTheLatestHeldAnswersAreKept) {
  Shell s;
  std::vector<std::string> xs;
  // Runs kHeldAnswers + 1 times, one more than are kept, so that exactly one answer is pushed out.
  for (size_t i = 0; i <= Application::kHeldAnswers; i++) {
    // A different letter fills each answer, so a body stored under the wrong number would be
    // noticed.
    xs.push_back(std::string(Application::kHeldAnswerBytes, static_cast<char>('a' + i)));
    EXPECT_EQ(s.call(large_call(xs.back())), R"({"at":")" + held_answer_path(i + 1) + R"("})");
  }
  // The oldest goes first, although the page never fetched it.
  EXPECT_EQ(s.app.serve(held_answer_path(1)).status, 404);
  // xs counts from 0 and answers from 1: xs[1] is behind answer 2, the oldest one still held.
  for (size_t i = 1; i <= Application::kHeldAnswers; i++)
    EXPECT_EQ(s.app.serve(held_answer_path(i + 1)).body, large_answer(xs[i])) << i;
}

TEST(Bridge, TheDevelopmentServersPageGetsEveryAnswerInItsMessage) {
  StartInfo dev;
  dev.dev_server = true;
  Shell s(dev);
  const std::string x(Application::kHeldAnswerBytes, 'x');
  // The same size that is held for the app's own page is sent whole here. A path such as
  // /answer/1, resolved against this page's address, would go to the development server.
  EXPECT_EQ(s.call(large_call(x), "http://localhost:1420/"), large_answer(x));
}

TEST(Bridge, ConcurrentAnswersReachThePageOnlyOnTheMainThread) {
  Shell s;
  constexpr int kCalls = 24;
  std::vector<std::string> replies;
  for (int i = 0; i < kCalls; ++i) {
    // Each third path is missing: 0, 3, up to 21, which makes 8 failures among 24 calls.
    const std::string path = i % 3 == 0 ? "/missing" : "/item/" + std::to_string(i);
    s.app.on_message("main", kPage, Application::Frame::main,
                     R"({"cmd":"plugin:opener|reveal_item_in_dir","args":{"paths":[")" + path + R"("]}})",
                     [&](const std::string& text) {
                       // replies is filled without a lock, which is sound only because the
                       // callbacks run on the main thread.
                       EXPECT_EQ(std::this_thread::get_id(), s.host.main);
                       replies.push_back(text);
                     });
  }
  // The callbacks hold references to locals of this test, so they must have run before it goes on.
  ASSERT_TRUE(s.host.drain_until([&] { return replies.size() == kCalls; }));
  // 24 - 8 = 16 successes. Counts are compared and not positions, because concurrent calls may
  // finish in any order.
  EXPECT_EQ(std::count(replies.begin(), replies.end(), R"({"ok":null})"), kCalls - kCalls / 3);
  EXPECT_EQ(std::count(replies.begin(), replies.end(), err("No such file or directory (os error 2)")), kCalls / 3);
  // The file manager was asked off the main thread.
  std::lock_guard lock(s.log->mutex);
  // Work that may block belongs to a worker thread; the main thread just delivers the result.
  for (auto id : s.log->threads) EXPECT_NE(id, s.host.main);
}

TEST(Bridge, ConcurrentEventsAreQueuedUntilSomeoneListensThenDeliveredInOrder) {
  Shell s;
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&, t] {
      // Four senders with five events each give the 20 scripts expected below.
      for (int i = 0; i < 5; ++i)
        s.app.emit("ai-progress", R"({"t":)" + std::to_string(t) + R"(,"i":)" + std::to_string(i) + "}");
    });
  for (auto& t : senders) t.join();
  // An event under another name, also without a listener. It must stay queued when the page starts
  // listening to ai-progress, or the count below would be 21.
  s.app.emit("other", "1");
  s.host.drain();
  // The queue was drained, so the events are waiting for a listener and not for the main thread.
  EXPECT_TRUE(s.host.scripts.empty());

  // Listening is what releases the queue: the scripts are there by the time the answer has
  // arrived.
  EXPECT_EQ(s.cmd("plugin:event|listen", R"({"event":"ai-progress","id":7})"), R"({"ok":null})");
  ASSERT_EQ(s.host.scripts.size(), 20u);
  std::vector<int> last(4, -1);
  for (const auto& sc : s.host.scripts) {
    EXPECT_EQ(sc.window, "main");
    // The script tests for the page's handler before calling it, so a page that has not defined
    // one raises no error.
    const std::string prefix = R"(window.__sweepkin_event && window.__sweepkin_event("ai-progress",{"t":)";
    ASSERT_EQ(sc.script.rfind(prefix, 0), 0u) << sc.script;
    const int t = sc.script[prefix.size()] - '0';
    // After the prefix comes 0,"i":3} with the sender's digit at offset 0 and the sequence digit
    // at offset 6. This works because both numbers stay below 10.
    const int i = sc.script[prefix.size() + 6] - '0';
    // last starts at -1, so the first event expected of a sender is 0. How the senders interleave
    // is left open.
    EXPECT_EQ(i, last[t] + 1) << "each sender's events keep their order";
    last[t] = i;
  }

  // Listening now: delivered at once; nothing queued for this event any more.
  s.host.scripts.clear();
  s.app.emit("ai-progress", R"({"stage":"Done"})");
  s.host.drain();
  ASSERT_EQ(s.host.scripts.size(), 1u);
  EXPECT_EQ(s.host.scripts[0].script,
            R"(window.__sweepkin_event && window.__sweepkin_event("ai-progress",{"stage":"Done"});)");

  // After the last listener goes, events wait again.
  EXPECT_EQ(s.cmd("plugin:event|unlisten", R"({"event":"ai-progress","id":7})"), R"({"ok":null})");
  s.host.scripts.clear();
  s.app.emit("ai-progress", "2");
  s.host.drain();
  EXPECT_TRUE(s.host.scripts.empty());
  s.cmd("plugin:event|listen", R"({"event":"ai-progress","id":8})");
  // One script, the waiting 2: events that were already delivered are not sent again to a new
  // listener.
  ASSERT_EQ(s.host.scripts.size(), 1u);
  EXPECT_NE(s.host.scripts[0].script.find("\"ai-progress\",2)"), std::string::npos);

  // A new page in the window has no listeners.
  s.app.on_page_load("main");
  s.host.scripts.clear();
  s.app.emit("ai-progress", "3");
  s.host.drain();
  // Listener 8 was never removed by a call; loading the page dropped it, and the event is queued
  // once more.
  EXPECT_TRUE(s.host.scripts.empty());
}

TEST(Bridge, QueuedEventsAreBounded) {
  Shell s;
  // Ten more than the queue holds. The payload is the event's number, which shows which ones
  // survived.
  for (size_t i = 0; i < Application::kQueuedPerEvent + 10; ++i) s.app.emit("e", std::to_string(i));
  s.host.drain();
  s.cmd("plugin:event|listen", R"({"event":"e","id":1})");
  ASSERT_EQ(s.host.scripts.size(), Application::kQueuedPerEvent);
  // Events 0 to 9 were dropped, so the oldest left is 10: a full queue gives up its oldest entries
  // and keeps the newest.
  EXPECT_NE(s.host.scripts.front().script.find("(\"e\",10)"), std::string::npos);
}

TEST(Bridge, PageEventsAndEventNamesAreEscaped) {
  Shell s;
  // The decoded name is a"b</script>. It is written as JSON here, and listening and emitting must
  // agree on the decoded form.
  s.cmd("plugin:event|listen", R"({"event":"a\"b</script>","id":1})");
  EXPECT_EQ(s.cmd("plugin:event|emit", R"({"event":"a\"b</script>","payload":{"x":[1,"y"]}})"), R"({"ok":null})");
  // An event emitted by the page comes back to its own listener through the same script path as
  // one sent by the application.
  ASSERT_EQ(s.host.scripts.size(), 1u);
  EXPECT_EQ(s.host.scripts[0].script,
            R"(window.__sweepkin_event && window.__sweepkin_event("a\"b</script>",{"x":[1,"y"]});)");
  // The listener id is required, as unlisten names the listener by it.
  EXPECT_EQ(s.cmd("plugin:event|listen", R"({"event":"e"})"),
            err("invalid args `id` for command `plugin:event|listen`: command plugin:event|listen missing required key "
                "id"));
}

TEST(Bridge, StandardFolders) {
  Shell s;
  EXPECT_EQ(s.cmd("plugin:path|resolve_directory", R"({"directory":"home"})"), R"({"ok":"/home/meg"})");
  // The folder's own name comes back, not the word "desktop" appended to the home folder.
  EXPECT_EQ(s.cmd("plugin:path|resolve_directory", R"({"directory":"desktop"})"), R"({"ok":"/home/meg/Schreibtisch"})");
  // JSON text has to be valid Unicode, so a path that is not UTF-8 becomes an error instead of a
  // mangled string.
  EXPECT_EQ(s.cmd("plugin:path|resolve_directory", R"({"directory":"download"})"),
            err("path contains invalid UTF-8 characters"));
  EXPECT_EQ(s.cmd("plugin:path|resolve_directory", R"({"directory":"document"})"),
            err("the home folder could not be found"));
  // An unknown folder name already fails while the arguments are read, and the text lists the
  // accepted names in a fixed order.
  EXPECT_EQ(s.cmd("plugin:path|resolve_directory", R"({"directory":"music"})"),
            err("invalid args `directory` for command `plugin:path|resolve_directory`: unknown variant `music`, "
                "expected one of `home`, `desktop`, `download`, `document`"));
}

TEST(Bridge, OpenerOpensOnlyWhatTheScopeAllows) {
  Shell s;
  EXPECT_EQ(s.cmd("plugin:opener|open_url", R"({"url":"https://claude.ai/download"})"), R"({"ok":null})");
  EXPECT_EQ(s.cmd("plugin:opener|open_url", R"({"url":"mailto:help@sweepkin.app"})"), R"({"ok":null})");
  // A scheme outside the scope is refused with the full address in the text, and the log check
  // below shows that nothing was opened.
  EXPECT_EQ(s.cmd("plugin:opener|open_url", R"({"url":"file:///etc/passwd"})"),
            err("Not allowed to open url file:///etc/passwd"));
  EXPECT_EQ(s.cmd("plugin:opener|open_url", "{}"),
            err("invalid args `url` for command `plugin:opener|open_url`: command plugin:opener|open_url missing "
                "required key url"));
  // A lone string is not taken as a list of one path.
  EXPECT_EQ(s.cmd("plugin:opener|reveal_item_in_dir", R"({"paths":"/x"})"),
            err("invalid args `paths` for command `plugin:opener|reveal_item_in_dir`: invalid type: string \"/x\", "
                "expected a sequence"));
  // The platform may be called from worker threads, so the log is read under its mutex.
  std::lock_guard lock(s.log->mutex);
  // The exact list proves two things: both allowed addresses were opened in order, and none of the
  // failed calls got this far.
  EXPECT_EQ(s.log->calls,
            (std::vector<std::string>{"open https://claude.ai/download", "open mailto:help@sweepkin.app"}));
}

TEST(Bridge, FolderPicker) {
  Shell s;
  // Plays the user. It sends the open command, lets the host show the picker, then finishes it
  // with chosen, where nullopt stands for a cancelled dialog. call() cannot be used, because it
  // would wait for an answer that comes only after done.
  const auto pick = [&](const std::string& args, std::optional<std::vector<std::string>> chosen) {
    std::optional<std::string> reply;
    s.app.on_message("main", kPage, Application::Frame::main, R"({"cmd":"plugin:dialog|open","args":)" + args + "}",
                     [&](const std::string& t) { reply = t; });
    s.host.drain();
    if (reply) return *reply;  // refused before any dialog
    EXPECT_FALSE(s.host.pickers.empty());
    // A copy, so the callback stays valid whatever happens to the pickers list while it runs.
    auto picker = s.host.pickers.back();
    EXPECT_EQ(picker.window, "main");
    picker.done(std::move(chosen));
    s.host.drain();
    return reply.value_or("no answer");
  };
  EXPECT_EQ(pick(R"({"directory":true,"multiple":false,"title":"Pick a folder for the sweepkin"})",
                 std::vector<std::string>{"/home/meg/Photos"}),
            R"({"ok":"/home/meg/Photos"})");
  EXPECT_EQ(s.host.pickers.back().title, "Pick a folder for the sweepkin");
  EXPECT_FALSE(s.host.pickers.back().multiple);
  // Cancelling is a normal outcome and answers null, not an error.
  EXPECT_EQ(pick(R"({"directory":true})", std::nullopt), R"({"ok":null})");
  // With multiple the answer is an array; without it, the single path is a plain string.
  EXPECT_EQ(pick(R"({"directory":true,"multiple":true})", std::vector<std::string>{"/a", "/b"}),
            R"({"ok":["/a","/b"]})");
  EXPECT_TRUE(s.host.pickers.back().multiple);
  // The byte 0xff never occurs in UTF-8, so the choice cannot be put in JSON and is reported as an
  // error.
  EXPECT_EQ(pick(R"({"directory":true})", std::vector<std::string>{"/bad\xff"}),
            err("path contains invalid UTF-8 characters"));
  const size_t shown = s.host.pickers.size();
  EXPECT_EQ(pick(R"({"directory":false})", std::nullopt), err("the folder picker only picks folders"));
  // A missing directory key counts as false.
  EXPECT_EQ(pick("{}", std::nullopt), err("the folder picker only picks folders"));
  // An unchanged count shows that both requests were refused before a picker was opened.
  EXPECT_EQ(s.host.pickers.size(), shown);
}

TEST(Bridge, RestartStartsTheRecordedProgramThenEnds) {
  TempDir dir;
  const std::string marker = dir.path() + "/started";
  const std::string program = dir.path() + "/sweepkin";
  // The script writes its arguments to a temporary file and then renames it, so the marker appears
  // complete. Written directly, it could be read while still empty.
  write_file(program,
             "#!/bin/sh\nprintf '%s|' \"$@\" > '" + marker + ".tmp'\nmv '" + marker + ".tmp' '" + marker + "'\n", 0755);
  StartInfo start;
  start.install_path = program;
  // The argument with a space must arrive as one. printf repeats its format for each argument,
  // which gives --flag|two words| below.
  start.args = {"--flag", "two words"};
  Shell s(start);
  EXPECT_EQ(s.cmd("plugin:process|restart"), R"({"ok":null})");
  // Exactly one request to quit, with exit code 0.
  EXPECT_EQ(s.host.quits, std::vector<int>{0});
  // The new program starts on its own; the limit only catches one that never does.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(marker), "--flag|two words|");

  // When the program cannot be started, the page gets the system's error and the running
  // application stays up, since no quit was requested.
  StartInfo gone;
  gone.install_path = dir.path() + "/missing";
  Shell t(gone);
  EXPECT_EQ(t.cmd("plugin:process|restart"), err("No such file or directory (os error 2)"));
  EXPECT_TRUE(t.host.quits.empty());
}

TEST(Bridge, InstallingNeedsAReleaseFromACheck) {
  Shell s;
  // A new Shell has made no check, so there is no release to install and the command fails without
  // arguments being looked at first in the text.
  EXPECT_EQ(s.cmd("plugin:updater|download_and_install"), err("there is no update to install: check for one first"));
}

TEST(Navigation, ThePageNeverLeavesTheAppScheme) {
  Shell s;
  using N = Application::Navigation;
  // Three outcomes: the app's own origin loads in the window, http and https addresses go to the
  // outside opener, and the other addresses here are refused. Another host under the app scheme is
  // refused too, so the scheme alone is not enough.
  const std::pair<const char*, N> cases[] = {
      {"sweepkin://localhost/index.html", N::allow},
      {"sweepkin://localhost/other.html#x", N::allow},
      {"https://example.com/", N::open_outside},
      {"http://example.com/", N::open_outside},
      {"http://localhost:1420/", N::open_outside},
      {"sweepkin://elsewhere/index.html", N::refuse},
      {"file:///etc/passwd", N::refuse},
      {"about:blank", N::refuse},
      {"about:srcdoc", N::refuse},
      {"data:text/html,<script>1</script>", N::refuse},
      {"javascript:alert(1)", N::refuse},
      {"mailto:a@b", N::refuse},
      {"", N::refuse},
  };
  for (auto [uri, want] : cases) EXPECT_EQ(s.app.navigation(uri), want) << uri;
  StartInfo dev;
  dev.dev_server = true;
  // With dev_server set, the address that was sent outside above becomes the page's own.
  EXPECT_EQ(Shell(dev).app.navigation("http://localhost:1420/index.html"), N::allow);

  s.app.open_outside("https://example.com/a");
  std::lock_guard lock(s.log->mutex);
  // The address is handed to the platform unchanged, and the refused and merely classified ones
  // above left no entry.
  EXPECT_EQ(s.log->calls, std::vector<std::string>{"open https://example.com/a"});
}

TEST(Navigation, EmbeddedFilesAreServedWithTheirTypes) {
  Shell s;
  const auto page = s.app.serve("/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.mime, "text/html");
  // The page refers to its script and style sheet by these exact names, which the asset tests list
  // as well, so a rename has to be made in both places.
  EXPECT_NE(page.body.find("/assets/index-CpRCRGic.js"), std::string::npos);
  EXPECT_NE(page.body.find("/assets/index-CHCiE9tj.css"), std::string::npos);
  EXPECT_EQ(s.app.serve("/logo.svg").body, s.app.serve("/favicon.svg").body);
  // An unknown path is an ordinary 404 response with a text type, not an exception.
  const auto missing = s.app.serve("/secrets.txt");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.mime, "text/plain");
}
