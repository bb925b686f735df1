// What the window does when its page's process ends: the page starts again
// and is told why, until it ends three times in a row each within a minute of
// the last; then the stopped page names the window's log.
#include "shell/page_restarts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "shell/application.hpp"
#include "tests/shell/fakes.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

using namespace sk;
using namespace sk::shell;
using namespace sk::testing;
using namespace std::chrono_literals;
using Next = PageRestarts::Next;

TEST(PageRestarts, StopsAfterThreeEndsEachSoonAfterTheLast) {
  struct Case {
    const char* what;
    std::vector<std::chrono::seconds> at;  // when each end comes
    std::vector<Next> next;
  };
  const Case cases[] = {
      {"one end", {0s}, {Next::reload}},
      {"three in a minute", {0s, 5s, 10s}, {Next::reload, Next::reload, Next::show_stopped}},
      {"each within a minute of the last", {0s, 59s, 118s}, {Next::reload, Next::reload, Next::show_stopped}},
      {"a minute's quiet starts the count again",
       {0s, 10s, 70s, 80s, 140s},
       {Next::reload, Next::reload, Next::reload, Next::reload, Next::reload}},
      {"the stopped page ending too",
       {0s, 1s, 2s, 3s, 500s},
       {Next::reload, Next::reload, Next::show_stopped, Next::stay_stopped, Next::stay_stopped}},
  };
  for (const Case& c : cases) {
    PageRestarts r;
    const auto start = PageRestarts::Clock::now();
    std::vector<Next> got;
    for (const auto at : c.at) got.push_back(r.ended(PageEnd::crashed, start + at));
    EXPECT_EQ(got, c.next) << c.what;
  }
}

TEST(PageRestarts, TheNextPageLearnsWhyAndTheLineSaysWhatFollows) {
  PageRestarts r;
  EXPECT_EQ(r.start_script(), "");
  const auto t = PageRestarts::Clock::now();
  r.ended(PageEnd::crashed, t);
  EXPECT_EQ(r.start_script(), R"(window.__sweepkin_restarted = "crashed";)");
  EXPECT_EQ(r.line(), "the page's process ended (it crashed); the page starts again");
  r.ended(PageEnd::out_of_memory, t + 1s);
  EXPECT_EQ(r.start_script(), R"(window.__sweepkin_restarted = "memory";)");
  r.ended(PageEnd::crashed, t + 2s);
  EXPECT_EQ(r.line(), "the page's process ended (it crashed), 3 times in a row; the page is not started again");
}

TEST(PageRestarts, TheStoppedPageNamesTheLogAndRunsNothing) {
  const std::string page = stopped_page("~/.cache/x <&> y/window.log");
  EXPECT_NE(page.find("The window stopped"), std::string::npos);
  EXPECT_NE(page.find("<code>~/.cache/x &lt;&amp;&gt; y/window.log</code>"), std::string::npos) << page;
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(stopped_text("~/l.log").find("What happened is written in ~/l.log."), std::string::npos);
}

TEST(PageRestarts, TheLogKeepsItsLinesAndStartsAfreshWhenLarge) {
  TempDir t;
  const std::string log = t / "made/here/window.log";
  // The folders it makes are the app's: private, whatever the file-creation mask.
  const mode_t mask = ::umask(0);
  append_log_line(log, "first");
  ::umask(mask);
  EXPECT_EQ(mode_of(t / "made"), 0700u);
  EXPECT_EQ(mode_of(t / "made/here"), 0700u);
  append_log_line(log, "second");
  const std::string text = read_file(log);
  EXPECT_NE(text.find(" first\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" second\n"), std::string::npos) << text;
  write_file(log, std::string(kLogLimit + 1, 'x'));
  append_log_line(log, "third");
  const std::string after = read_file(log);
  EXPECT_LT(after.size(), 64u) << after.size();
  EXPECT_NE(after.find(" third\n"), std::string::npos);
  append_log_line("", "nowhere");  // a folder unknown: nothing, and no failure
}

TEST(PageRestarts, TheApplicationCountsEachWindowAndTellsItsNextPage) {
  TempDir cache;
  Application app{StartInfo{}};
  auto platform = std::make_unique<FakePlatform>(std::make_shared<FakePlatform::Log>());
  platform->cache_dir = cache.path();
  app.manage_state(std::move(platform));
  EXPECT_EQ(app.log_path(), cache / "window.log");
  const auto t = PageRestarts::Clock::now();
  EXPECT_EQ(app.on_page_ended("main", PageEnd::out_of_memory, t), Next::reload);
  EXPECT_NE(app.page_start_script("main").find(R"(window.__sweepkin_restarted = "memory";)"), std::string::npos);
  EXPECT_EQ(app.page_start_script("other").find("__sweepkin_restarted"), std::string::npos);
  EXPECT_EQ(app.on_page_ended("other", PageEnd::crashed, t), Next::reload);
  EXPECT_EQ(app.on_page_ended("main", PageEnd::crashed, t + 1s), Next::reload);
  EXPECT_EQ(app.on_page_ended("main", PageEnd::crashed, t + 2s), Next::show_stopped);
  EXPECT_NE(app.stopped_page().find(cache / "window.log"), std::string::npos);
  // Each end is one line of the log.
  const std::string log = read_file(cache / "window.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;
  EXPECT_NE(log.find("(it used too much memory); the page starts again\n"), std::string::npos) << log;
}
