// A folder of the home swapped for a link to a folder outside it while a plan
// is carried out or put back: nothing outside the home moves, and every file of
// the home comes back.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "cleanup_fixture.hpp"
#include "core/base/crash_point.hpp"

using namespace sk;
using namespace sk::testing;

namespace {

// Every file below a folder and what it holds, by path relative to it.
std::map<std::string, std::string> contents(const std::string& dir) {
  std::map<std::string, std::string> out;
  if (!exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = read_file(e.path().string());
  return out;
}

// The names whose files differ from `before` in `dir`: changed, gone or new.
std::vector<std::string> differences(const std::map<std::string, std::string>& before, const std::string& dir) {
  const auto now = contents(dir);
  std::vector<std::string> out;
  for (const auto& [name, bytes] : before) {
    const auto it = now.find(name);
    if (it == now.end() || it->second != bytes) out.push_back(name);
  }
  for (const auto& [name, bytes] : now)
    if (before.count(name) == 0) out.push_back(name);
  return out;
}

std::string name_of(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "f%04d", i);
  return buf;
}

// Carries the plan out, holding it after its checks of the first item, just
// before the item's folders are opened, while `swap` changes the files there.
json::value carried_out_with(CleanupHarness& h, const json::value& plan, const std::function<void()>& swap) {
  std::future<CallResult> answer;
  PauseAt pause("before opening an item's folders");
  answer = std::async(std::launch::async, [&] {
    CallResult r = h.call("try_plan", plan);
    pause.ended();
    return r;
  });
  EXPECT_TRUE(pause.reached()) << "the plan never came to open an item's folders";
  swap();
  pause.release();
  const CallResult r = answer.get();
  EXPECT_TRUE(r.ok) << r.text;
  return r.ok ? json::parse(r.text) : json::value(nullptr);
}

}  // namespace

TEST(LinkSwap, AFolderSwappedForALinkDuringAPlanMovesNothingFromOutside) {
  constexpr int kFiles = 2000;
  // In memory where the machine has such a folder: each move's syncs then cost
  // nothing, so the two thousand moves take a second, not a minute.
  ScopedEnv tmpdir("TMPDIR",
                   fs::is_directory("/dev/shm") ? std::string("/dev/shm") : fs::temp_directory_path().string());
  CleanupHarness h;
  TempDir outside;
  std::vector<std::pair<std::string, std::string>> moves;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = name_of(i);
    write_file(h.at("docs/" + name), "home " + name);
    // The same names outside: a rename led there would find a file to take.
    write_file(outside / name, "outside " + name);
    moves.emplace_back(h.at("docs/" + name), h.at("sorted/" + name));
  }
  const auto home_before = contents(h.at("docs"));
  const auto outside_before = contents(outside.path());
  h.scanned();

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> swaps{0};
  std::thread swapper([&] {
    const std::string docs = h.at("docs"), away = h.at("docs.away");
    while (!stop.load()) {
      // Each round ends with the real folder back in its place.
      if (::rename(docs.c_str(), away.c_str()) != 0) return;
      if (::symlink(outside.path().c_str(), docs.c_str()) == 0) {
        std::this_thread::yield();
        ::unlink(docs.c_str());
      }
      if (::rename(away.c_str(), docs.c_str()) != 0) return;
      ++swaps;
      // The real folder stays a while too, so that many moves pass the check.
      std::this_thread::yield();
      std::this_thread::yield();
    }
  });
  const auto out = h.ok("try_plan", plan_request(moves));
  stop = true;
  swapper.join();
  ASSERT_TRUE(fs::is_directory(fs::symlink_status(h.at("docs")))) << "the swapping thread lost its folder";
  RecordProperty("swaps", std::to_string(swaps.load()));
  RecordProperty("moved", to_text(out.at("pending").at("moved")));

  const std::vector<std::string> none;
  EXPECT_EQ(differences(outside_before, outside.path()), none);
  EXPECT_TRUE(all_back(h.ok("put_back_session")));
  EXPECT_EQ(differences(home_before, h.at("docs")), none);
  EXPECT_EQ(differences(outside_before, outside.path()), none);
  EXPECT_FALSE(exists(h.at("sorted")));
  EXPECT_TRUE(h.ok("pending_session").is_null());
}

// Putting back never follows a link that took the place of a folder: the items
// stay held, and nothing is put into the folder the link leads to.
TEST(LinkSwap, PutBackThroughAFolderSwappedForALinkLeavesTheItemsWhereTheyAre) {
  CleanupHarness h;
  TempDir outside;
  write_file(h.at("docs/a.txt"), "a");
  h.scanned();
  h.ok("try_plan", plan_request({{h.at("docs/a.txt"), h.at("sorted/a.txt")}}, {}));
  fs::rename(h.at("docs"), h.at("docs.away"));
  fs::create_directory_symlink(outside.path(), h.at("docs"));

  const auto answer = h.ok("put_back_session");
  EXPECT_EQ(answer.at("finished"), json::value(false));
  EXPECT_EQ(to_text(answer.at("failures")),
            to_text(json::array{
                json::string(h.at("sorted/a.txt") + ": could not go back, because a link now stands on its way")}));
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_EQ(read_file(h.at("sorted/a.txt")), "a");

  // With the folder back in its place, the next put back finishes.
  fs::remove(h.at("docs"));
  fs::rename(h.at("docs.away"), h.at("docs"));
  EXPECT_TRUE(all_back(h.ok("put_back_session")));
  EXPECT_EQ(read_file(h.at("docs/a.txt")), "a");
  EXPECT_FALSE(exists(h.at("sorted")));
}

// The item checked is the one moved: swapped for a link to a file outside
// after its checks, it stays where it is, and so does the file.
TEST(LinkSwap, AnItemSwappedForALinkAfterItsChecksIsNotMoved) {
  CleanupHarness h;
  TempDir outside;
  write_file(h.at("docs/a.txt"), "a");
  write_file(outside / "secret", "secret");
  h.scanned();
  const auto out = carried_out_with(h, plan_request({{h.at("docs/a.txt"), h.at("sorted/a.txt")}}), [&] {
    fs::rename(h.at("docs/a.txt"), h.at("docs/a.away"));
    fs::create_symlink(outside / "secret", h.at("docs/a.txt"));
  });
  EXPECT_EQ(to_text(out.at("errors")),
            to_text(json::array{json::string(h.at("docs/a.txt") +
                                             ": not carried out, because it changed while it was being checked")}));
  EXPECT_TRUE(fs::is_symlink(h.at("docs/a.txt")));
  EXPECT_FALSE(exists(h.at("sorted/a.txt")));
  EXPECT_EQ(read_file(outside / "secret"), "secret");
  EXPECT_TRUE(all_back(h.ok("put_back_session")));
  EXPECT_FALSE(exists(h.at("sorted")));
}

// A folder on the way swapped for a link to another folder inside the same
// home, a protected one, stops the move: the link stays inside the home, but
// the move would land where no check looked.
TEST(LinkSwap, AFolderSwappedForALinkInsideTheHomeTakesNothingIn) {
  // The destination's folder stood there before, or was made by this very
  // move just before the swap.
  for (const bool made_by_the_plan : {false, true}) {
    SCOPED_TRACE(made_by_the_plan ? "a folder the move made" : "a folder that stood there");
    CleanupHarness h;
    write_file(h.at("docs/a.txt"), "a");
    write_file(h.at(".ssh/id"), "key");
    if (!made_by_the_plan) fs::create_directories(h.at("sorted"));
    h.scanned();
    const auto out = carried_out_with(h, plan_request({{h.at("docs/a.txt"), h.at("sorted/a.txt")}}), [&] {
      fs::rename(h.at("sorted"), h.at("sorted.away"));
      // Relative, as a walk kept beneath the home would follow it.
      fs::create_directory_symlink(".ssh", h.at("sorted"));
    });
    EXPECT_EQ(to_text(out.at("errors")),
              to_text(json::array{
                  json::string(h.at("docs/a.txt") + ": not carried out, because a link now stands on its way")}));
    EXPECT_EQ(read_file(h.at("docs/a.txt")), "a");
    EXPECT_EQ(contents(h.at(".ssh")), (std::map<std::string, std::string>{{"id", "key"}}));
  }
}
