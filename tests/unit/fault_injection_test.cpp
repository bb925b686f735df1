// Kills the driver at every step of every clean-up command, and at random
// moments, and shows that a fresh process always brings every file back, byte
// for byte: the promise that nothing is ever lost.
//
// Each run copies a home of about thirty items, runs one command in
// sweepkin-invoke with SWEEPKIN_TEST_CRASH_AT=N (SIGKILL at the N-th crash
// point), checks that every original file still exists somewhere under the
// home (the holding folder and the Trash included), then recovers in fresh
// processes and compares the home with the manifest taken before: type, mode,
// size, content, link target and inode of every entry.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <regex>

#include "cleanup_fixture.hpp"
#include "core/base/hash.hpp"
#include "tests/support/mounts.hpp"

using namespace sk;
using namespace sk::testing;

namespace {

// Entries the manifest leaves out: the application's data and cache folders
// (sessions, history, lock, Trash) live there by design.
bool outside_manifest(const std::string& rel) {
  return rel == ".local" || rel.rfind(".local/", 0) == 0 || rel == ".cache" || rel.rfind(".cache/", 0) == 0;
}

using Manifest = std::map<std::string, std::string>;

// One entry as the manifest describes it.
std::string describe(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  std::string d = "mode " + std::to_string(st.st_mode) + " ino " + std::to_string(st.st_ino);
  if (S_ISREG(st.st_mode))
    d += " size " + std::to_string(st.st_size) + " blake3 " + blake3_hex(read_file(path));
  else if (S_ISLNK(st.st_mode))
    d += " link " + fs::read_symlink(path).string();
  return d;
}

Manifest manifest(const std::string& home) {
  Manifest m;
  for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it) {
    // By name: fs::relative would follow a link to what it points at.
    const std::string rel = it->path().lexically_relative(home).string();
    if (outside_manifest(rel)) {
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    m[rel] = describe(it->path().string());
  }
  return m;
}

// The contents of every file and link below a folder, as a multiset.
std::multiset<std::string> contents(const std::string& top) {
  std::multiset<std::string> out;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink())
      out.insert("link " + fs::read_symlink(it->path()).string());
    else if (it->is_regular_file())
      out.insert("file " + blake3_hex(read_file(it->path().string())));
  }
  return out;
}

std::multiset<std::string> contents_of(const Manifest& m) {
  std::multiset<std::string> out;
  for (const auto& [rel, d] : m) {
    if (d.find(" blake3 ") != std::string::npos) out.insert("file " + d.substr(d.find(" blake3 ") + 8));
    if (d.find(" link ") != std::string::npos) out.insert("link " + d.substr(d.find(" link ") + 6));
  }
  return out;
}

std::string differences(const Manifest& want, const Manifest& got) {
  std::string out;
  for (const auto& [k, v] : want) {
    const auto it = got.find(k);
    if (it == got.end())
      out += "  missing: " + k + "\n";
    else if (it->second != v)
      out += "  changed: " + k + " (" + v + " -> " + it->second + ")\n";
  }
  for (const auto& [k, v] : got)
    if (!want.count(k)) out += "  extra: " + k + "\n";
  return out;
}

struct Child {
  bool killed = false;
  std::map<int64_t, json::object> answers;  // by request id
  std::string err;
};

// tmpfs where there is one: the kills do not depend on the device, and
// hundreds of runs with a synced journal stay quick.
std::string fast_temp() { return fs::exists("/dev/shm") ? "/dev/shm" : ""; }

// The home every run starts from, written once per process: its files, and a
// git repository, whose making starts more processes than a run of the
// command does.
const std::string& built_home() {
  static const TempDir tmp(fast_temp());
  static const std::string home = [] {
    const std::string h = tmp.path() + "/home";
    const auto w = [&](const std::string& rel, const std::string& content, fs::perms mode = fs::perms::none) {
      write_file(h + "/" + rel, content);
      if (mode != fs::perms::none) fs::permissions(h + "/" + rel, mode);
    };
    w("Documents/report.pdf", "%PDF report");
    w("Documents/notes.txt", "notes that stay");
    w("Documents/sub/deep/file.dat", std::string(3000, 'd'));
    w("Desktop/keep.txt", "untouched");
    w("Downloads/photo.jpg", "jpeg bytes", fs::perms::owner_read | fs::perms::owner_write);
    w("Downloads/a.txt", "first of two");
    w("Downloads/b.txt", "second of two");
    w("Downloads/clash.txt", "the other notes");
    w("Downloads/line\nbreak.txt", "newline in the name");
    w("Downloads/say \"hi\".txt", "quote in the name");
    w("Downloads/café ü 名前.txt", "non-ASCII name");
    w("Downloads/old.dmg", std::string(5000, 'i'), fs::perms::owner_all | fs::perms::group_read);
    w("Downloads/odd \"dir\"\nü/inside.txt", "in an oddly named folder");
    w("Library/Caches/app/blob1", "cache one");
    w("Library/Caches/app/blob2", "cache two");
    w("Library/Caches/app/sub/blob3", "cache three");
    w("Library/Preferences/p.plist", "prefs");
    fs::create_symlink("../Documents/report.pdf", h + "/Downloads/link");
    make_repo(h + "/Projects/repo", {{"tracked.c", "int tracked;"}, {"README", "read me"}});
    return h;
  }();
  return home;
}

class World {
 public:
  // `parent`: where the world lies, a disk of its own for the full-disk runs.
  explicit World(const std::string& parent = fast_temp()) : tmp_(parent) {
    build();
    before_ = manifest(home_);
    originals_ = contents_of(before_);
  }

  const std::string& home() const { return home_; }
  const Manifest& before() const { return before_; }
  std::string at(const std::string& rel) const { return home_ + "/" + rel; }

  json::value request() const {
    return plan_request({{at("Downloads/photo.jpg"), at("Pictures/2024/Holiday/photo.jpg")},
                         {at("Downloads/a.txt"), at("Sorted/Text/same.txt")},
                         {at("Downloads/b.txt"), at("Sorted/Text/same.txt")},
                         {at("Downloads/clash.txt"), at("Documents/notes.txt")},
                         // A new name never holds a line break; the old one still goes through the journal.
                         {at("Downloads/line\nbreak.txt"), at("Sorted/Text/line break.txt")},
                         {at("Downloads/say \"hi\".txt"), at("Sorted/Text/say \"hi\".txt")},
                         {at("Downloads/café ü 名前.txt"), at("Sorted/Text/café ü 名前.txt")}},
                        {at("Library/Caches/app"), at("Downloads/old.dmg"), at("Downloads/link"),
                         at("Projects/repo/tracked.c"), at("Downloads/odd \"dir\"\nü")});
  }

  // A file a program makes after the clean-up was carried out, with its
  // missing folders: the recovery must leave it, and the folders it made, as
  // they are.
  void made_later(const std::string& rel, const std::string& content) {
    write_file(at(rel), content);
    for (fs::path r = rel; !r.empty(); r = r.parent_path()) before_[r.string()] = describe(at(r.string()));
    originals_ = contents_of(before_);
  }

  // A file the person writes where the clean-up will take it away (into the
  // Trash, or out of the holding folder): it must be found somewhere, never
  // lost, but not at a place the manifest knows.
  void person_wrote(const std::string& rel, const std::string& content) {
    write_file(at(rel), content);
    originals_.insert("file " + blake3_hex(content));
  }

  // Where a keep stopped right after its Trash move leaves the holding folder.
  void holding_to_trash(uint64_t started) const {
    const std::string name = "waiting for your OK " + std::to_string(started);
    const std::string trash = home_ + "/.local/share/Trash";
    write_file(trash + "/info/" + name + ".trashinfo", "[Trash Info]\nPath=" + at("Sweepkin%20Holding/") + "\n");
    fs::create_directories(trash + "/files");
    fs::rename(at("Sweepkin Holding/" + name), trash + "/files/" + name);
  }

  // Runs the driver on one line per request; crash_at 0 runs to the end;
  // full_at N fills the world's disk at the N-th crash point.
  Child run(const std::vector<json::value>& requests, uint64_t crash_at = 0, double kill_after = 0,
            uint64_t full_at = 0) const {
    ProcessSpec job;
    job.program = SWEEPKIN_INVOKE_PATH;
    if (kill_after > 0) {
      job.program = "timeout";
      job.args = {"-s", "KILL", std::to_string(kill_after), SWEEPKIN_INVOKE_PATH};
    }
    std::string input;
    int64_t id = 0;
    for (const auto& r : requests) {
      json::object line = r.as_object();
      line["id"] = ++id;
      input += to_text(line) + "\n";
    }
    job.input = input;
    job.env = std::vector<std::string>{"HOME=" + home_, "XDG_DATA_HOME=" + home_ + "/.local/share",
                                       "XDG_CACHE_HOME=" + home_ + "/.cache", "SWEEPKIN_INVOKE_STATE=" + state_file_,
                                       std::string("PATH=") + std::getenv("PATH")};
    if (const char* asan = std::getenv("ASAN_OPTIONS")) job.env->push_back(std::string("ASAN_OPTIONS=") + asan);
    if (crash_at > 0) job.env->push_back("SWEEPKIN_TEST_CRASH_AT=" + std::to_string(crash_at));
    if (full_at > 0) {
      job.env->push_back("SWEEPKIN_TEST_FULL_AT=" + std::to_string(full_at));
      job.env->push_back("SWEEPKIN_TEST_FULL_FILE=" + filler());
    }
    const ProcessResult r = run_process(job);
    Child c;
    c.killed = (!r.exited && r.signal == SIGKILL) || (kill_after > 0 && r.exited && r.code == 137);
    c.err = r.err;
    if (!c.killed && !r.success()) ADD_FAILURE() << "the driver failed: " << r.err;
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);) {
      const json::value v = json::parse(l);
      if (v.as_object().contains("id")) c.answers[v.at("id").as_int64()] = v.as_object();
    }
    return c;
  }

  // The file that fills the world's disk, beside the home.
  std::string filler() const { return tmp_.path() + "/filler"; }
  void free_disk() const { fs::remove(filler()); }

  // Files of the original home that cannot be found anywhere below the home now.
  size_t lost() const {
    std::multiset<std::string> now = contents(home_);
    size_t missing = 0;
    for (const auto& c : originals_) {
      const auto it = now.find(c);
      if (it == now.end())
        ++missing;
      else
        now.erase(it);
    }
    return missing;
  }

 private:
  // A copy of the home built once (new inodes, modes and links kept).
  void build() {
    home_ = tmp_.path() + "/home";
    fs::copy(built_home(), home_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // Git finds its index out of date in the copy and may write it afresh on
    // first use; let it do so before the manifest.
    run_ok("git", {"-C", at("Projects/repo"), "status", "--porcelain"});

    state_file_ = tmp_.path() + "/state.json";
    json::array cache{json::string(at("Library/Caches/app")), json::string(at("Downloads/old.dmg"))};
    json::array junk{json::string(at("Downloads/old.dmg")), json::string(at("Downloads/link")),
                     json::string(at("Projects/repo/tracked.c")), json::string(at("Downloads/odd \"dir\"\nü"))};
    write_file(state_file_,
               to_text(json::object{{"scan_root", home_},
                                    {"roots", json::array{json::string(at("Downloads"))}},
                                    {"delete_groups", json::array{json::object{{"id", "cache"}, {"items", cache}},
                                                                  json::object{{"id", "junk"}, {"items", junk}}}}}));
  }

  TempDir tmp_;
  std::string home_;
  std::string state_file_;
  Manifest before_;
  std::multiset<std::string> originals_;
};

json::value req(const char* cmd, json::value args = json::object()) {
  return json::object{{"cmd", cmd}, {"args", std::move(args)}};
}

std::string answer_text(const json::object& a) {
  return a.contains("ok") ? "ok " + to_text(a.at("ok")) : "err " + std::string(a.at("err").as_string());
}

// The clean-up carried out without a stop; answers its `started`.
uint64_t carried_out(const World& w) {
  const Child c = w.run({req("try_plan", w.request())});
  const json::object& a = c.answers.at(1);
  EXPECT_TRUE(a.contains("ok")) << answer_text(a);
  const json::value& out = a.at("ok");
  EXPECT_EQ(to_text(out.at("errors")), "[]");
  EXPECT_EQ(out.at("skipped").as_array().size(), 2u) << to_text(out.at("skipped"));
  return out.at("pending").at("started").to_number<uint64_t>();
}

void kept(const World& w) {
  const Child c = w.run({req("keep_session")});
  EXPECT_EQ(answer_text(c.answers.at(1)), "ok null");
}

std::string fresh(const World& w, json::value request);

json::value undo_args(uint64_t started) { return json::object{{"started", started}}; }

// Original entries missing or changed at their place.
size_t not_back(const Manifest& want, const Manifest& got) {
  size_t n = 0;
  for (const auto& [k, v] : want) {
    const auto it = got.find(k);
    n += (it == got.end() || it->second != v) ? 1 : 0;
  }
  return n;
}

// The items of the world's plan that are not at their places as they were:
// what a clean-up that still waits has moved or holds, as the disk shows it.
size_t sources_out(const World& w) {
  const json::value r = w.request();
  std::vector<std::string> sources;
  for (const auto& m : r.at("moves").as_array()) sources.emplace_back(m.at("from").as_string());
  for (const auto& p : r.at("removes").as_array()) sources.emplace_back(p.as_string());
  const Manifest now = manifest(w.home());
  size_t n = 0;
  for (const std::string& source : sources) {
    const std::string rel = fs::path(source).lexically_relative(w.home()).string();
    const auto was = w.before().find(rel), is = now.find(rel);
    n += (is == now.end() || was == w.before().end() || is->second != was->second) ? 1 : 0;
  }
  return n;
}

// What pending_session counts as moved and held, or nothing when no clean-up waits.
std::optional<uint64_t> pending_count(const World& w);

struct Tally {
  const char* command;
  size_t points = 0;
  size_t lost = 0;
  size_t not_back = 0;
  ~Tally() {
    std::cout << "[fault injection] " << command << ": crash points tried " << points << ", files lost " << lost
              << ", entries not back in place after recovery " << not_back << std::endl;
  }
};

// Kills the command at every crash point in turn until a run passes them all.
// `setup` prepares the world and answers `started`; `recover` brings it back.
struct Command {
  const char* name;
  std::function<uint64_t(World&)> setup;
  std::function<json::value(const World&, uint64_t)> request;
  std::function<void(World&, uint64_t)> recover;
};

// Every how many crash points a sweep tries: 1 unless SWEEPKIN_SWEEP_STRIDE
// says more. The sanitizers' build, where each start of the driver costs many
// times the optimised one, takes every third point (scripts/test); the main
// build always takes every point.
uint64_t sweep_stride() {
  const char* s = std::getenv("SWEEPKIN_SWEEP_STRIDE");
  const long k = s ? std::atol(s) : 1;
  return k > 1 ? uint64_t(k) : 1;
}

void every_crash_point(const Command& cmd) {
  Tally tally{cmd.name};
  const auto& setup = cmd.setup;
  const auto& recover = cmd.recover;
  for (uint64_t n = 1;; n += sweep_stride()) {
    World w;
    const uint64_t started = setup(w);
    const Child c = w.run({cmd.request(w, started)}, n);
    const size_t lost = w.lost();
    tally.lost += lost;
    EXPECT_EQ(lost, 0u) << tally.command << " killed at crash point " << n << " (" << c.err << ")";
    recover(w, started);
    const Manifest after = manifest(w.home());
    tally.not_back += not_back(w.before(), after);
    const std::string diff = differences(w.before(), after);
    EXPECT_EQ(diff, "") << tally.command << " killed at crash point " << n << " (" << c.err << ")";
    if (!c.killed) {
      tally.points = n - 1;
      EXPECT_GT(tally.points, 5u) << "the crash points are not reached";
      return;
    }
    if (n > 2000) {
      ADD_FAILURE() << "no end of crash points";
      return;
    }
  }
}

// One request in a fresh driver; answers "ok <json>" or "err <text>".
std::string fresh(const World& w, json::value request) {
  const Child c = w.run({std::move(request)});
  return c.answers.count(1) ? answer_text(c.answers.at(1)) : "no answer";
}

std::optional<uint64_t> pending_count(const World& w) {
  const std::string pending = fresh(w, req("pending_session"));
  if (pending == "ok null") return std::nullopt;
  const json::value p = json::parse(pending.substr(3));
  return p.at("moved").to_number<uint64_t>() + p.at("held").to_number<uint64_t>();
}

// A put back's or an undo's answer line when every item went back and the clean-up ended.
::testing::AssertionResult all_back_answer(const std::string& line) {
  if (line.rfind("ok ", 0) != 0) return ::testing::AssertionFailure() << line;
  return all_back(json::parse(line.substr(3)));
}

void recover_pending(World& w, uint64_t) {
  const std::string pending = fresh(w, req("pending_session"));
  if (pending == "ok null") {
    EXPECT_EQ(differences(w.before(), manifest(w.home())), "") << "nothing may have moved when nothing is pending";
    EXPECT_EQ(fresh(w, req("put_back_session")), "err Nothing is waiting.");
  } else {
    EXPECT_TRUE(all_back_answer(fresh(w, req("put_back_session"))));
  }
}

void recover_after_keep(World& w, uint64_t started) {
  const Manifest now = manifest(w.home());
  const std::string first = fresh(w, req("undo_clean", undo_args(started)));
  if (all_back_answer(first)) return;
  // Keep did not get as far as its mark: undo refuses and moves nothing; a
  // second keep finishes, and then undo goes through.
  EXPECT_EQ(first, "err Finish the clean-up that is waiting for your OK first.");
  EXPECT_EQ(differences(now, manifest(w.home())), "");
  EXPECT_EQ(fresh(w, req("keep_session")), "ok null");
  EXPECT_TRUE(all_back_answer(fresh(w, req("undo_clean", undo_args(started)))));
}

// The stops that left the carrying out cut short, as a fresh process reads them.
std::atomic<uint64_t> stopped_part_way{0};

// A stop while the plan is carried out: a clean-up still marked under way is
// said to have stopped (nothing runs it now), with no more done than planned.
void recover_stopped_plan(World& w, uint64_t started) {
  const std::string pending = fresh(w, req("pending_session"));
  if (pending.rfind("ok {", 0) == 0) {
    const json::value p = json::parse(pending.substr(3));
    if (p.as_object().contains("carrying_out")) {
      EXPECT_EQ(p.at("carrying_out"), json::value("stopped")) << pending;
      const uint64_t done = p.at("moved").to_number<uint64_t>() + p.at("held").to_number<uint64_t>();
      EXPECT_LE(done, p.at("planned").to_number<uint64_t>()) << pending;
      ++stopped_part_way;
    }
    // Counted from the journal and the disk: a rename whose `done` the stop
    // cut off moved its item, one not taken moved nothing.
    const size_t out = sources_out(w);
    EXPECT_EQ(p.at("moved").to_number<uint64_t>() + p.at("held").to_number<uint64_t>(), out) << pending;
    const std::string back = fresh(w, req("put_back_session"));
    ASSERT_TRUE(all_back_answer(back));
    EXPECT_EQ(json::parse(back.substr(3)).at("back"), json::value(out)) << back;
    EXPECT_EQ(fresh(w, req("pending_session")), "ok null");
    return;
  }
  recover_pending(w, started);
}

const Command try_plan_cmd{"try_plan", [](World&) { return uint64_t{0}; },
                           [](const World& w, uint64_t) { return req("try_plan", w.request()); }, recover_stopped_plan};

const Command keep_cmd{"keep_session", [](World& w) { return carried_out(w); },
                       [](const World&, uint64_t) { return req("keep_session"); }, recover_after_keep};

const Command put_back_cmd{"put_back_session", [](World& w) { return carried_out(w); },
                           [](const World&, uint64_t) { return req("put_back_session"); },
                           [](World& w, uint64_t) {
                             const std::string again = fresh(w, req("put_back_session"));
                             if (!all_back_answer(again)) {
                               EXPECT_EQ(again, "err Nothing is waiting.");
                             }
                             EXPECT_EQ(fresh(w, req("pending_session")), "ok null");
                           }};

// A put back that cannot return one item rewrites pending.json with what is
// still out; a stop anywhere in that leaves a clean-up that still waits. The
// person took the item from its new place; once they put it back by hand, the
// rest goes back.
const Command partial_put_back_cmd{"put_back_session with one item taken away",
                                   [](World& w) {
                                     const uint64_t started = carried_out(w);
                                     fs::rename(w.at("Pictures/2024/Holiday/photo.jpg"), w.at("Desktop/taken.jpg"));
                                     return started;
                                   },
                                   [](const World&, uint64_t) { return req("put_back_session"); },
                                   [](World& w, uint64_t) {
                                     EXPECT_NE(fresh(w, req("pending_session")), "ok null");
                                     fs::rename(w.at("Desktop/taken.jpg"), w.at("Downloads/photo.jpg"));
                                     EXPECT_TRUE(all_back_answer(fresh(w, req("put_back_session"))));
                                     EXPECT_EQ(fresh(w, req("pending_session")), "ok null");
                                   }};

// A keep stopped anywhere, then put back while the clean-up still waits.
const Command keep_put_back_cmd{"keep_session, then put back", [](World& w) { return carried_out(w); },
                                [](const World&, uint64_t) { return req("keep_session"); },
                                [](World& w, uint64_t started) {
                                  if (fresh(w, req("pending_session")) != "ok null") {
                                    EXPECT_TRUE(all_back_answer(fresh(w, req("put_back_session"))));
                                    EXPECT_EQ(fresh(w, req("pending_session")), "ok null");
                                  } else {
                                    EXPECT_TRUE(all_back_answer(fresh(w, req("undo_clean", undo_args(started)))));
                                  }
                                }};

void put_back_until_done(World& w, uint64_t) {
  const std::string again = fresh(w, req("put_back_session"));
  if (!all_back_answer(again)) {
    EXPECT_EQ(again, "err Nothing is waiting.");
  }
  EXPECT_EQ(fresh(w, req("pending_session")), "ok null");
}

// The holding folder went to the Trash and the keep stopped before its mark:
// the put back takes it back from the Trash first.
const Command trashed_put_back_cmd{"put_back_session with the holding folder in the Trash",
                                   [](World& w) {
                                     const uint64_t started = carried_out(w);
                                     w.holding_to_trash(started);
                                     return started;
                                   },
                                   [](const World&, uint64_t) { return req("put_back_session"); }, put_back_until_done};

// A held folder made again in its place meanwhile: the put back merges into it.
const Command merge_put_back_cmd{"put_back_session into a folder made again",
                                 [](World& w) {
                                   const uint64_t started = carried_out(w);
                                   w.made_later("Library/Caches/app/fresh/new.txt", "made again by its program");
                                   w.made_later("Library/Caches/app/sub/also.txt", "another new one");
                                   return started;
                                 },
                                 [](const World&, uint64_t) { return req("put_back_session"); }, put_back_until_done};

void undo_again(World& w, uint64_t started) {
  const std::string again = fresh(w, req("undo_clean", undo_args(started)));
  if (!all_back_answer(again)) {
    EXPECT_EQ(again, "err Already put back");
  }
}

const Command undo_cmd{"undo_clean",
                       [](World& w) {
                         const uint64_t started = carried_out(w);
                         kept(w);
                         return started;
                       },
                       [](const World&, uint64_t started) { return req("undo_clean", undo_args(started)); },
                       undo_again};

// A kept clean-up whose held folder a program made again: the undo merges
// into it, and an undo stopped anywhere is taken up again by the next.
const Command merge_undo_cmd{"undo_clean into a folder made again",
                             [](World& w) {
                               const uint64_t started = carried_out(w);
                               kept(w);
                               w.made_later("Library/Caches/app/fresh/new.txt", "made again by its program");
                               w.made_later("Library/Caches/app/sub/also.txt", "another new one");
                               return started;
                             },
                             [](const World&, uint64_t started) { return req("undo_clean", undo_args(started)); },
                             undo_again};

// A held file made again in its place meanwhile: the put back or undo ends,
// the newer file stays and the held older one goes to the Trash. A stop
// anywhere, the Trash move included, is taken up by the next try.
void made_again_then(World& w, uint64_t started, const char* cmd) {
  const std::string again = fresh(w, cmd[0] == 'u' ? req(cmd, undo_args(started)) : req(cmd));
  if (again.rfind("ok ", 0) == 0) {
    const json::value a = json::parse(again.substr(3));
    EXPECT_EQ(a.at("not_back"), json::value(0)) << again;
    // A stop after the journal's last mark leaves only the history to tell:
    // that try says what is back, but no longer how many were made again.
    EXPECT_LE(a.at("made_again").to_number<uint64_t>(), 1u) << again;
    EXPECT_EQ(a.at("finished"), json::value(true)) << again;
  } else {
    EXPECT_EQ(again, cmd[0] == 'u' ? "err Already put back" : "err Nothing is waiting.");
  }
  EXPECT_EQ(fresh(w, req("pending_session")), "ok null");
  EXPECT_EQ(contents(w.home() + "/.local/share/Trash/files").count("file " + blake3_hex("cache one")), 1u);
}

const Command made_again_put_back_cmd{
    "put_back_session with a held file made again",
    [](World& w) {
      const uint64_t started = carried_out(w);
      w.made_later("Library/Caches/app/blob1", "made again by its program");
      return started;
    },
    [](const World&, uint64_t) { return req("put_back_session"); },
    [](World& w, uint64_t started) { made_again_then(w, started, "put_back_session"); }};

const Command made_again_undo_cmd{"undo_clean with a held file made again",
                                  [](World& w) {
                                    const uint64_t started = carried_out(w);
                                    kept(w);
                                    w.made_later("Library/Caches/app/blob1", "made again by its program");
                                    return started;
                                  },
                                  [](const World&, uint64_t started) { return req("undo_clean", undo_args(started)); },
                                  [](World& w, uint64_t started) { made_again_then(w, started, "undo_clean"); }};

// A held file whose old place holds an older copy made since (cp -p, unzip and
// tar keep the old date): the held one is the newer, so the two change places.
// A stop anywhere, between the `swapped` entry and the exchange or after it,
// is taken up by the next try: the newer stays, the older goes to the Trash,
// named, counted once as made again, and no holding folder is left.
void older_copy_in_place(World& w) {
  w.person_wrote("Downloads/old.dmg", "an older copy");
  fs::last_write_time(w.at("Downloads/old.dmg"), fs::file_time_type::clock::now() - std::chrono::hours(48));
}

void older_copy_then(World& w, uint64_t started, const char* cmd) {
  const bool undo = cmd[0] == 'u';
  if (const auto waiting = pending_count(w)) {
    EXPECT_EQ(*waiting, sources_out(w));
  }
  const std::string again = fresh(w, undo ? req(cmd, undo_args(started)) : req(cmd));
  if (again.rfind("ok ", 0) == 0) {
    const json::value a = json::parse(again.substr(3));
    EXPECT_EQ(a.at("not_back"), json::value(0)) << again;
    EXPECT_EQ(a.at("made_again"), json::value(1)) << again;
    EXPECT_EQ(a.at("finished"), json::value(true)) << again;
    ASSERT_EQ(a.at("notes").as_array().size(), 1u) << again;
    EXPECT_NE(to_text(a.at("notes")).find("~/Downloads/old.dmg"), std::string::npos) << again;
  } else {
    EXPECT_EQ(again, undo ? "err Already put back" : "err Nothing is waiting.");
  }
  EXPECT_EQ(fresh(w, req("pending_session")), "ok null");
  EXPECT_EQ(contents(w.home() + "/.local/share/Trash/files").count("file " + blake3_hex("an older copy")), 1u);
  EXPECT_FALSE(fs::exists(w.at("Sweepkin Holding")));
}

const Command older_copy_put_back_cmd{
    "put_back_session with an older copy in place",
    [](World& w) {
      const uint64_t started = carried_out(w);
      older_copy_in_place(w);
      return started;
    },
    [](const World&, uint64_t) { return req("put_back_session"); },
    [](World& w, uint64_t started) { older_copy_then(w, started, "put_back_session"); }};

const Command older_copy_undo_cmd{"undo_clean with an older copy in place",
                                  [](World& w) {
                                    const uint64_t started = carried_out(w);
                                    kept(w);
                                    older_copy_in_place(w);
                                    return started;
                                  },
                                  [](const World&, uint64_t started) { return req("undo_clean", undo_args(started)); },
                                  [](World& w, uint64_t started) { older_copy_then(w, started, "undo_clean"); }};

// The person's .DS_Store files in two folders the sort made, the second
// meeting the first's name in the Trash, and a file of theirs in the holding
// folder: a stop anywhere loses none, and the next put back finishes.
const Command persons_files_put_back_cmd{
    "put_back_session with the person's own files",
    [](World& w) {
      const uint64_t started = carried_out(w);
      w.person_wrote("Sorted/Text/.DS_Store", "a Finder view");
      w.person_wrote("Pictures/2024/.DS_Store", "another Finder view");
      w.person_wrote("Sweepkin Holding/waiting for your OK " + std::to_string(started) + "/mine.txt", "mine");
      return started;
    },
    [](const World&, uint64_t) { return req("put_back_session"); },
    [](World& w, uint64_t) {
      // A stop before the person's file was taken out leaves that to this
      // try, which names where it went.
      const std::string again = fresh(w, req("put_back_session"));
      if (again.rfind("ok ", 0) == 0) {
        json::value a = json::parse(again.substr(3));
        const std::string note = "1 item you had put in the holding folder is now in ~/Found in Sweepkin Holding";
        const json::array& notes = a.at("notes").as_array();
        EXPECT_TRUE(notes.empty() || (notes.size() == 1 && notes[0] == json::value(note))) << again;
        a.as_object()["notes"] = json::array();
        EXPECT_TRUE(all_back(a)) << again;
      } else {
        EXPECT_EQ(again, "err Nothing is waiting.");
      }
      EXPECT_EQ(fresh(w, req("pending_session")), "ok null");
      const std::string found = w.at("Found in Sweepkin Holding");
      EXPECT_EQ(read_file(found + "/mine.txt"), "mine");
      fs::remove_all(found);
      const auto trashed = contents(w.home() + "/.local/share/Trash/files");
      EXPECT_EQ(trashed.count("file " + blake3_hex("a Finder view")), 1u);
      EXPECT_EQ(trashed.count("file " + blake3_hex("another Finder view")), 1u);
    }};

// Files of the person's in the holding folder at the keep, one where the
// folder it is taken out to holds a file in the way: a stop anywhere, taking
// them out included, loses none, and the next keep finishes.
const Command persons_files_keep_cmd{
    "keep_session with the person's own files",
    [](World& w) {
      const uint64_t started = carried_out(w);
      const std::string hold = "Sweepkin Holding/waiting for your OK " + std::to_string(started);
      w.made_later("Found in Sweepkin Holding/home", "a file where a folder is needed");
      w.person_wrote(hold + "/mine.txt", "mine");
      w.person_wrote(hold + "/home/Library/deeper.txt", "mine, deeper");
      return started;
    },
    [](const World&, uint64_t) { return req("keep_session"); },
    [](World& w, uint64_t started) {
      recover_after_keep(w, started);
      const std::string found = w.at("Found in Sweepkin Holding");
      EXPECT_EQ(read_file(found + "/mine.txt"), "mine");
      EXPECT_EQ(read_file(found + "/home (2)/Library/deeper.txt"), "mine, deeper");
      fs::remove(found + "/mine.txt");
      fs::remove_all(found + "/home (2)");
    }};

// An undo that cannot bring everything back: something stands at one moved
// item's old place, and a program made the folder set aside again with two of
// its files.
const Command undo_with_leftovers_cmd{
    "undo_clean with an item in the way and files made again",
    [](World& w) {
      const uint64_t started = carried_out(w);
      kept(w);
      w.made_later("Downloads/photo.jpg", "in the way");
      w.made_later("Library/Caches/app/blob1", "made again by its program");
      w.made_later("Library/Caches/app/blob2", "made again as well");
      return started;
    },
    [](const World&, uint64_t started) { return req("undo_clean", undo_args(started)); }, nullptr};

// An answer with the world's home written "~" and its clean-up's start time
// "N", the same for every world.
std::string in_any_world(std::string text, const World& w) {
  for (size_t at; (at = text.find(w.home())) != std::string::npos;) text.replace(at, w.home().size(), "~");
  return std::regex_replace(text, std::regex("waiting for your OK [0-9]+"), "waiting for your OK N");
}

// Fills the disk at every crash point of the command in turn: nothing is lost,
// every answer that is not an error tells what the command does with room (the
// same words every time it is asked), and once there is room again the next
// try ends it and leaves what it leaves with room.
void every_step_on_a_full_disk(const Command& cmd) {
  const TempDir base(fast_temp());
  const std::string disk = base.path() + "/disk";
  const TmpfsMount mount(disk);
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  std::string told, left;
  {
    World w(disk);
    const uint64_t started = cmd.setup(w);
    told = in_any_world(fresh(w, cmd.request(w, started)), w);
    left = differences(w.before(), manifest(w.home()));
  }
  size_t points = 0, lost = 0;
  for (uint64_t n = 1;; n += sweep_stride()) {
    World w(disk);
    const uint64_t started = cmd.setup(w);
    const Child c = w.run({cmd.request(w, started)}, 0, 0, n);
    const std::string where = std::string(cmd.name) + ", the disk full from crash point " + std::to_string(n);
    const size_t gone = w.lost();
    lost += gone;
    EXPECT_EQ(gone, 0u) << where << " (" << c.err << ")";
    bool said = false;
    const auto check = [&](const std::string& answer, bool room) {
      // A walk that went its whole way on a full disk tells what it did, and
      // that it did not finish: the next try, with room, ends it.
      if (!room && answer.rfind("ok ", 0) == 0 && json::parse(answer.substr(3)).at("finished") == json::value(false))
        return;
      if (answer.rfind("ok ", 0) == 0) {
        EXPECT_EQ(answer, told) << where;
        said = true;
      } else if (answer == "err Already put back" || answer == "err Nothing is waiting.") {
        EXPECT_TRUE(said) << where << ": refused before it told what it did";
      } else {
        EXPECT_FALSE(room) << where << ": " << answer;
      }
    };
    check(c.answers.count(1) ? in_any_world(answer_text(c.answers.at(1)), w) : "no answer", false);
    // What still waits is what the disk shows: a keep now would record it.
    if (const auto waiting = pending_count(w)) {
      EXPECT_EQ(*waiting, sources_out(w)) << where;
    }
    check(in_any_world(fresh(w, cmd.request(w, started)), w), false);
    w.free_disk();
    check(in_any_world(fresh(w, cmd.request(w, started)), w), true);
    EXPECT_TRUE(said) << where;
    EXPECT_EQ(fresh(w, req("pending_session")), "ok null") << where;
    const json::value history = json::parse(fresh(w, req("history")).substr(3));
    if (!history.as_array().empty()) {
      EXPECT_EQ(history.at(0).at("undone"), json::value(true)) << where;
    }
    EXPECT_EQ(differences(w.before(), manifest(w.home())), left) << where;
    if (c.err.find("disk filled at: ") == std::string::npos) {
      points = n - 1;
      break;
    }
    if (n > 2000) {
      ADD_FAILURE() << "no end of crash points";
      break;
    }
  }
  EXPECT_GT(points, 5u) << "the crash points are not reached";
  std::cout << "[fault injection] " << cmd.name << " on a full disk: crash points tried " << points << ", files lost "
            << lost << std::endl;
}

}  // namespace

TEST(FaultInjection, TryPlanKilledAtEveryStep) {
  stopped_part_way = 0;
  every_crash_point(try_plan_cmd);
  // The plan's eleven items that its check lets through, each a stop apart.
  EXPECT_GT(stopped_part_way.load(), 10u);
}
// Two stops: carrying out stopped right after a rename, before its `done`,
// then the put back stopped at every one of its points, then a put back to
// the end. After each stop what waits is what the disk shows, and the last
// put back counts every item that had left, also the one the stopped put back
// returned without a `done` of carrying out in the journal.
TEST(FaultInjection, TryPlanThenPutBackKilledAtEveryPairOfSteps) {
  size_t pairs = 0, lost = 0;
  for (uint64_t n = 1;; ++n) {
    uint64_t m = 0;
    for (bool more = true; more;) {
      World w;
      const Child plan = w.run({req("try_plan", w.request())}, n);
      if (!plan.killed) {
        EXPECT_GT(pairs, 20u) << "the crash points are not reached";
        std::cout << "[fault injection] try_plan, then put_back_session: pairs of crash points tried " << pairs
                  << ", files lost " << lost << std::endl;
        return;
      }
      if (plan.err.find("crash point: after moving an item") == std::string::npos) break;
      const size_t out = sources_out(w);
      m = m == 0 ? 1 : m + sweep_stride();
      const Child back = w.run({req("put_back_session")}, m);
      const std::string where =
          "try_plan killed at crash point " + std::to_string(n) + ", put back at " + std::to_string(m);
      const size_t gone = w.lost();
      lost += gone;
      EXPECT_EQ(gone, 0u) << where << " (" << back.err << ")";
      std::string last = back.answers.count(1) ? answer_text(back.answers.at(1)) : "no answer";
      if (back.killed) {
        ++pairs;
        EXPECT_EQ(pending_count(w).value_or(0), sources_out(w)) << where;
        last = fresh(w, req("put_back_session"));
      } else {
        more = false;
      }
      EXPECT_EQ(differences(w.before(), manifest(w.home())), "") << where;
      // Stopped after its journal's mark: it had ended, and told no one.
      if (back.killed && last == "err Nothing is waiting.") continue;
      EXPECT_TRUE(all_back_answer(last)) << where;
      if (last.rfind("ok ", 0) == 0) {
        EXPECT_EQ(json::parse(last.substr(3)).at("back"), json::value(out)) << where << ": " << last;
      }
    }
  }
}

TEST(FaultInjection, KeepKilledAtEveryStep) { every_crash_point(keep_cmd); }
TEST(FaultInjection, PutBackKilledAtEveryStep) { every_crash_point(put_back_cmd); }
TEST(FaultInjection, UndoKilledAtEveryStep) { every_crash_point(undo_cmd); }
TEST(FaultInjection, PartialPutBackKilledAtEveryStep) { every_crash_point(partial_put_back_cmd); }
TEST(FaultInjection, KeepKilledAtEveryStepThenPutBack) { every_crash_point(keep_put_back_cmd); }
TEST(FaultInjection, PutBackFromTheTrashKilledAtEveryStep) { every_crash_point(trashed_put_back_cmd); }
TEST(FaultInjection, MergingPutBackKilledAtEveryStep) { every_crash_point(merge_put_back_cmd); }
TEST(FaultInjection, MergingUndoKilledAtEveryStep) { every_crash_point(merge_undo_cmd); }
TEST(FaultInjection, PutBackWithAFileMadeAgainKilledAtEveryStep) { every_crash_point(made_again_put_back_cmd); }
TEST(FaultInjection, UndoWithAFileMadeAgainKilledAtEveryStep) { every_crash_point(made_again_undo_cmd); }
TEST(FaultInjection, PutBackWithThePersonsOwnFilesKilledAtEveryStep) { every_crash_point(persons_files_put_back_cmd); }
TEST(FaultInjection, KeepWithThePersonsOwnFilesKilledAtEveryStep) { every_crash_point(persons_files_keep_cmd); }
TEST(FaultInjection, PutBackWithAnOlderCopyInPlaceKilledAtEveryStep) { every_crash_point(older_copy_put_back_cmd); }
TEST(FaultInjection, UndoWithAnOlderCopyInPlaceKilledAtEveryStep) { every_crash_point(older_copy_undo_cmd); }

TEST(FaultInjection, KilledAtRandomMoments) {
  const unsigned seed = 20240611;
  std::mt19937 rng(seed);
  const Command* commands[] = {&try_plan_cmd, &keep_cmd, &put_back_cmd, &undo_cmd};
  // How long each command runs when left alone, start-up included.
  std::map<const Command*, double> seconds;
  for (const Command* cmd : commands) {
    World w;
    const uint64_t started = cmd->setup(w);
    const auto t0 = std::chrono::steady_clock::now();
    w.run({cmd->request(w, started)});
    seconds[cmd] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  size_t runs = 0, killed = 0, lost = 0, astray = 0;
  for (int i = 0; i < 100; i += int(sweep_stride()), ++runs) {
    const Command* cmd = commands[i % 4];
    std::uniform_real_distribution<double> moment(0.001, seconds[cmd] * 1.2);
    const double after = moment(rng);
    World w;
    const uint64_t started = cmd->setup(w);
    const Child c = w.run({cmd->request(w, started)}, 0, after);
    killed += c.killed ? 1 : 0;
    const size_t gone = w.lost();
    lost += gone;
    EXPECT_EQ(gone, 0u) << cmd->name << " killed after " << after << " s (seed " << seed << ", run " << i << ")";
    cmd->recover(w, started);
    const Manifest now = manifest(w.home());
    astray += not_back(w.before(), now);
    EXPECT_EQ(differences(w.before(), now), "")
        << cmd->name << " killed after " << after << " s (seed " << seed << ", run " << i << ")";
  }
  std::cout << "[fault injection] random moments: " << runs << " runs, " << killed
            << " killed before the end, files lost " << lost << ", entries not back in place after recovery " << astray
            << std::endl;
}

TEST(FaultInjection, UndoOnAFullDiskAtEveryStep) {
  if (::geteuid() != 0) return run_again_where_mounting_works("FaultInjection.UndoOnAFullDiskAtEveryStep");
  every_step_on_a_full_disk(undo_with_leftovers_cmd);
}

TEST(FaultInjection, PutBackWithAnOlderCopyOnAFullDiskAtEveryStep) {
  if (::geteuid() != 0)
    return run_again_where_mounting_works("FaultInjection.PutBackWithAnOlderCopyOnAFullDiskAtEveryStep");
  every_step_on_a_full_disk(older_copy_put_back_cmd);
}
