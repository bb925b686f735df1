// The replies the page reads, as the back end writes them: each command's
// reply is made here by its own command body (or, where a body only hands a
// record to a writer, by that writer) and kept in tests/contract/, one file per
// command, and the payloads of the events it sends in events/, one file per
// event. The page's contract test reads the same files through its types, so
// a key renamed on the back end fails here and one renamed on the page fails
// there. With SWEEPKIN_WRITE_CONTRACT=1 the files are written afresh instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/base/crash_point.hpp"
#include "src/json/analysis_reply.hpp"
#include "src/scan/scan_cache.hpp"
#include "src/scan/scan_task.hpp"
#include "src/scan/scan_watch.hpp"
#include "tests/support/contract.hpp"
#include "tests/unit/ai_fixture.hpp"
#include "tests/unit/cleanup_fixture.hpp"

using namespace sk;
using namespace sk::testing;

namespace {

// What changes from one run to the next, replaced by fixed values so that the
// files stay put: texts found inside any string (a temporary folder, a time in
// a name) and the numbers of some keys (times).
struct Steady {
  std::vector<std::pair<std::string, std::string>> texts;
  std::map<std::string, uint64_t> numbers;
};

json::value steady(const json::value& v, const Steady& s) {
  if (const json::object* o = v.if_object()) {
    json::object out;
    for (const auto& [key, value] : *o) {
      const auto fixed = s.numbers.find(std::string(key));
      out.emplace(key, fixed != s.numbers.end() && value.is_number() ? json::value(fixed->second) : steady(value, s));
    }
    return out;
  }
  if (const json::array* a = v.if_array()) {
    json::array out;
    for (const auto& e : *a) out.push_back(steady(e, s));
    return out;
  }
  if (const json::string* text = v.if_string()) {
    std::string t(*text);
    for (const auto& [from, to] : s.texts)
      for (size_t at = t.find(from); at != std::string::npos; at = t.find(from, at + to.size()))
        t.replace(at, from.size(), to);
    return json::string(t);
  }
  return v;
}

json::value reply_of(const CallResult& r, const std::string& command, const Steady& s = {}) {
  EXPECT_TRUE(r.ok) << command << ": " << r.text;
  return r.ok ? steady(json::parse(r.text), s) : json::value();
}

// The payloads of each event, in the order they came.
struct Payloads final : EventSink {
  std::mutex lock;
  std::map<std::string, json::array> sent;
  void emit(const std::string& event, const std::string& payload) override {
    std::lock_guard g(lock);
    sent[event].push_back(json::parse(payload));
  }
};

PlanMove move(std::string from, std::string to, std::string folder, bool into_existing) {
  return PlanMove{std::move(from), std::move(to), std::move(folder), into_existing};
}

// An analysis with one of every record the reply holds, every optional key
// given: the two scan commands answer exactly this writer's text.
Analysis full_analysis() {
  Analysis a;
  a.root = "/home/person";
  a.scanned_files = 1200;
  a.scanned_bytes = 9000000;
  a.millis = 840;
  DeleteItem item{"/home/person/.cache/pip", 500000, 40, "cache", "Rebuilt when needed", {}};
  a.delete_groups.push_back(DeleteGroup{"cache", "App caches", false, "Programs make these again", 500000, 3, {item}});
  a.delete_bytes = 500000;
  a.organize_files = 3;
  a.organize_bytes = 3000;
  a.kept_folders = 2;
  a.organize_roots = {"/home/person/Desktop"};
  a.existing = {ExistingFolder{"Taxes", "/home/person/Desktop/Taxes", "/home/person/Desktop", 4, {"2024.pdf"}}};
  a.kept_projects = 1;
  a.questions.push_back(Question{"installers",
                                 "Installers",
                                 "Already installed",
                                 57,
                                 80000000,
                                 {"a.deb", "b.deb", "c.deb", "d.deb"},
                                 {Answer::keep, Answer::offload, Answer::delete_},
                                 Answer::delete_});
  a.volume_total = 500000000000;
  a.volume_free = 200000000000;
  a.tops = {FolderSize{"/home/person/Videos", 1, 6000000, 30, true},
            FolderSize{"/home/person/notes.txt", 1, 4096, 1, false}};
  a.scanned_at = 1700000000;
  // Packed: every destination lies in a folder (a source need not).
  Style kinds{"kind", "By kind", "Pictures with pictures", {}, 3, {}};
  kinds.folders.push_back(StyleFolder{"Images", 3, 2001, {"p1.jpg", "p2.jpg", "notes.txt"}, "", "", "", false});
  kinds.plan = {move("/home/person/Desktop/p1.jpg", "/home/person/Desktop/Images/p1.jpg", "Images", false),
                move("/home/person/Desktop/p2.jpg", "/home/person/Desktop/Images/p2 (2).jpg", "Images", false),
                move("notes.txt", "/home/person/Desktop/Images/notes.txt", "Images", false)};
  // Whole: a destination without a folder cannot be packed.
  Style flat{"flat", "Flat", "Loose", {}, 1, {}};
  flat.folders.push_back(StyleFolder{"Taxes", 1, 1000, {"tax.pdf"}, "Tax papers", "keep", "Gone for good", true});
  flat.plan = {move("tax.pdf", "Taxes", "Taxes", true)};
  a.styles = {kinds, flat};
  a.saved_scan = true;
  a.partial = true;
  a.id = 7;
  return a;
}

}  // namespace

TEST(ReplyContract, ScanReplies) {
  TempDir tmp;
  ScopedEnv cache("XDG_CACHE_HOME", tmp.path());
  NoEvents events;
  Backend backend(events, make_linux_platform("app.test.contract"));
  Dispatcher& d = backend.dispatcher();

  contract("analyze_folder", json::parse(analysis_json(full_analysis())));
  // The texts the page compares an answer with, word for word.
  contract("names/texts", json::object{{"scan_replaced", kScanReplacedText}});

  auto progress = std::make_shared<ScanProgress>();
  progress->files = 1200;
  progress->bytes = 9000000;
  progress->cache_bytes = 500000;
  progress->build_bytes = 70000;
  progress->expected_bytes = 20000000;
  progress->dup_done = 3;
  progress->dup_total = 8;
  progress->phase = ScanPhase::analysing;
  progress->add_found(FoundDir{"/home/person/.cache/pip", DirKind::cache, 500000, 40});
  backend.state().progress.set(progress);
  contract("scan_progress", reply_of(call(d, "scan_progress", json::object{{"since", 0}}), "scan_progress"));
  contract("cancel_scan", reply_of(call(d, "cancel_scan", json::object{}), "cancel_scan"));
  // A folder's scan from its saved scan, still running when a page asks.
  backend.state().scan_watch.set(std::make_shared<ScanWatch>(3, false, "/home/person/Projects", true));
  contract("running_scan", reply_of(call(d, "running_scan", json::object{}), "running_scan"));

  Scan saved;
  saved.root = "/home/person/Projects";
  saved.total_files = 300;
  saved.total_bytes = 4000000;
  saved.finished = 1700000000;
  write_scan_cache(*scan_cache_path(backend.platform(), saved.root), saved);
  contract("cached_scans", reply_of(call(d, "cached_scans", json::object{}), "cached_scans"));

  // The command's body is this writer over the folder's sizes.
  contract("folder_children",
           to_json(std::vector<FolderSize>{FolderSize{"/home/person/Videos/trip", 2, 5000000, 20, true},
                                           FolderSize{"/home/person/Videos/a.mp4", 2, 1000000, 1, false}}));
}

TEST(ReplyContract, CleanUpReplies) {
  // A put back: two moves (one of a file that is not there) and the removal of
  // a folder that holds the app's own cache folder, which is set aside in parts.
  {
    CleanupHarness h;
    write_file(h.at("Downloads/a.txt"), "a");
    write_file(h.at(".cache/other/blob"), "blob");
    write_file(h.cache_dir() + "/keep", "k");
    h.scanned({group_of("cache", {h.at(".cache")})}, {h.at("Downloads")});
    const json::value request = plan_request(
        {{h.at("Downloads/a.txt"), h.at("Docs/a.txt")}, {h.at("Downloads/gone.txt"), h.at("Docs/gone.txt")}},
        {h.at(".cache")});
    Steady s{{{h.home(), "/home/person"}}, {}};
    contract("check_plan", reply_of(h.call("check_plan", request), "check_plan", s));
    // Asked while the plan is carried out, held at its first item: the
    // clean-up is still under way.
    PauseAt pause("before opening an item's folders");
    auto answer = std::async(std::launch::async, [&] {
      CallResult r = h.call("try_plan", request);
      pause.ended();
      return r;
    });
    ASSERT_TRUE(pause.reached());
    const CallResult running = h.call("pending_session");
    pause.release();
    const CallResult tried = answer.get();
    ASSERT_TRUE(tried.ok) << tried.text;
    const std::string started = std::to_string(json::parse(tried.text).at("pending").at("started").as_int64());
    s.texts.emplace_back(started, "1700000000");
    s.numbers = {{"started", 1700000000}};
    contract("try_plan", reply_of(tried, "try_plan", s));
    contract("pending_session", reply_of(running, "pending_session", s));
    contract("put_back_session", reply_of(h.call("put_back_session"), "put_back_session", s));
    contract("full_disk_access", reply_of(h.call("full_disk_access"), "full_disk_access", s));
  }
  // A kept clean-up undone with one moved item left where it was (something
  // else now stands at its old place), as the history shows it.
  {
    CleanupHarness h;
    write_file(h.at("Downloads/a.txt"), "a");
    write_file(h.at(".cache/other/blob"), "blob");
    write_file(h.cache_dir() + "/keep", "k");
    h.scanned({group_of("cache", {h.at(".cache")})}, {h.at("Downloads")});
    const CallResult tried =
        h.call("try_plan", plan_request({{h.at("Downloads/a.txt"), h.at("Docs/a.txt")}}, {h.at(".cache")}));
    ASSERT_TRUE(tried.ok) << tried.text;
    const uint64_t started = static_cast<uint64_t>(json::parse(tried.text).at("pending").at("started").as_int64());
    const Steady s{{{h.home(), "/home/person"}, {std::to_string(started), "1700000000"}},
                   {{"started", 1700000000}, {"kept_at", 1700000100}}};
    contract("keep_session", reply_of(h.call("keep_session"), "keep_session", s));
    write_file(h.at("Downloads/a.txt"), "in the way");
    // Asked while the undo is held at its first item: the kept clean-up, being undone.
    PauseAt pause("before renaming an item back");
    auto undone = std::async(std::launch::async, [&] {
      CallResult r = h.call("undo_clean", json::object{{"started", started}});
      pause.ended();
      return r;
    });
    ASSERT_TRUE(pause.reached());
    const CallResult undoing = h.call("pending_session");
    pause.release();
    contract("pending_session.undoing", reply_of(undoing, "pending_session", s));
    contract("undo_clean", reply_of(undone.get(), "undo_clean", s));
    contract("history", reply_of(h.call("history"), "history", s));
  }
}

TEST(ReplyContract, AiReplies) {
  ToolFolder t;
  t.install({"claude", "ollama"});
  t.scenario("args list\nout NAME\\nllama3.2 x\\n\n");
  Payloads events;
  Backend backend(events, make_linux_platform("app.test.contract"),
                  Limits{.ollama_probe = std::chrono::milliseconds(60000)});
  Dispatcher& d = backend.dispatcher();
  const Steady s{{{t.bin().string(), "/usr/bin"}}, {}};
  contract("ai_providers", reply_of(call(d, "ai_providers", json::object{}), "ai_providers", s));
  contract("ai_all_providers", reply_of(call(d, "ai_all_providers", json::object{}), "ai_all_providers", s));

  t.scenario("out okay\n");
  contract("ai_test", reply_of(call(d, "ai_test", json::object{{"provider", "claude"}}), "ai_test"));

  t.scenario("out {\"summary\":\"Fine.\",\"clean\":[2],\"keep\":[[1,\"in use\"]]}\n");
  const json::value items = json::array{json::object{{"path", "/home/person/.cache/a"}, {"size", 1}, {"reason", "r"}},
                                        json::object{{"path", "/home/person/.cache/b"}, {"size", 2}, {"reason", "r"}}};
  contract("ai_pick",
           reply_of(call(d, "ai_pick", json::object{{"provider", "claude"}, {"title", "Caches"}, {"items", items}}),
                    "ai_pick"));

  backend.state().loose_files.set(
      {FileEntry{"/home/person/Desktop/p1.jpg", 100, 1622505600}, FileEntry{"/home/person/Desktop/tax.pdf", 5, 0}});
  backend.state().roots.set({"/home/person/Desktop"});
  backend.state().existing_folders.set(
      {ExistingFolder{"Taxes", "/home/person/Desktop/Taxes", "/home/person/Desktop", 1, {"x.pdf"}}});
  // The analysis these files came from is still the last, so the AI style is
  // held beside its styles and the reply names that analysis.
  backend.state().styles.set(std::make_shared<const HeldStyles>(HeldStyles{7, {}}));
  t.scenario(
      "out {\"groups\":[{\"name\":\"Rome trip\",\"why\":\"Holiday\",\"suggest\":\"archive\",\"if_deleted\":\"Lost\","
      "\"files\":[1]},{\"name\":\"taxes\",\"files\":[2]}]}\n");
  contract(
      "ai_categorize",
      reply_of(call(d, "ai_categorize", json::object{{"provider", "claude"}, {"depth", "detailed"}}), "ai_categorize"));
  std::lock_guard g(events.lock);
  contract("events/ai-progress", events.sent["ai-progress"]);
}
