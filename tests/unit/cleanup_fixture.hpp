/*
 * Drives the clean-up commands against real files in a temporary home. CleanupHarness points the
 * environment into that home and builds a Backend there; a test writes its files, seeds the state
 * with scanned() and then sends commands by name through ok() or err(), which both go through
 * call(). plan_request builds the arguments of a plan, and all_back judges the answer of a put
 * back. To change files in the middle of a command, call_paused runs it on a second thread and
 * holds it at a named point. The environment belongs to the whole process, so harnesses should not
 * be used side by side.
 */
#pragma once
// Real temporary folders and a back end whose home, data and cache folders lie
// inside one, for the clean-up tests.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>

#include "core/base/crash_point.hpp"
#include "core/base/process.hpp"
#include "src/backend.hpp"
#include "src/platform/platform.hpp"
#include "tests/support/call.hpp"
#include "tests/support/env.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::testing {

namespace fs = std::filesystem;

// Runs a program and expects it to succeed; answers its standard output.
inline std::string run_ok(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd = "") {
  ProcessSpec job;
  job.program = program;
  job.args = args;
  job.cwd = cwd;
  const ProcessResult r = run_process(job);
  // A failure is recorded but doesn't stop the test, so the caller still gets whatever output
  // there was.
  EXPECT_TRUE(r.success()) << program << " failed: " << r.err;
  return r.out;
}

// A git repository with one commit of the given files.
inline void make_repo(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  fs::create_directories(dir);
  // Naming the branch keeps the result independent of the machine's git settings.
  run_ok("git", {"-C", dir, "init", "-q", "-b", "main"});
  // The identity is stored in the repository itself, because a temporary HOME has no global git
  // settings and a commit needs an author.
  run_ok("git", {"-C", dir, "config", "user.email", "t@example.com"});
  run_ok("git", {"-C", dir, "config", "user.name", "T"});
  for (const auto& [name, content] : files) write_file(dir + "/" + name, content);
  // With no files the repository stays without a commit; git would fail a commit that has nothing
  // in it.
  if (!files.empty()) {
    run_ok("git", {"-C", dir, "add", "-A"});
    run_ok("git", {"-C", dir, "commit", "-q", "-m", "first"});
  }
}

// Waits for the clock's next second: a clean-up is named by the second it starts.
inline void next_second() {
  const auto start = std::chrono::system_clock::now();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(start.time_since_epoch());
  // The cast above cuts the time down to whole seconds, so a call at 12.340 sleeps until 13.005.
  // The extra 5 milliseconds put the wake-up clearly past the boundary.
  std::this_thread::sleep_until(std::chrono::system_clock::time_point(secs + std::chrono::seconds(1)) +
                                std::chrono::milliseconds(5));
}

// The Linux platform, every call passed on: a test overrides the calls it
// watches or breaks.
class ForwardingPlatform : public Platform {
 public:
  // Uses the same application id as the harness's data_dir() and cache_dir(), so the paths the
  // tests look at are the ones this platform answers.
  ForwardingPlatform() : inner_(make_linux_platform("app.test.cleanup")) {}
  const char* name() const override { return inner_->name(); }
  std::string app_data_dir() const override { return inner_->app_data_dir(); }
  std::string app_cache_dir() const override { return inner_->app_cache_dir(); }
  bool make_thumbnail(const std::string& p, uint32_t e, const std::string& o) const override {
    return inner_->make_thumbnail(p, e, o);
  }
  void quick_look(const std::string& p) const override { inner_->quick_look(p); }
  bool full_disk_access() const override { return inner_->full_disk_access(); }
  void open_full_disk_access_settings() const override { inner_->open_full_disk_access_settings(); }
  void open_sign_in(Provider p) const override { inner_->open_sign_in(p); }
  std::string standard_dir(StandardDir d) const override { return inner_->standard_dir(d); }
  void open_url(const std::string& u) const override { inner_->open_url(u); }
  void reveal_items(const std::vector<std::string>& p) const override { inner_->reveal_items(p); }
  std::string trash_dir() const override { return inner_->trash_dir(); }
  std::vector<std::string> trash_dirs() const override { return inner_->trash_dirs(); }
  std::string trash_refusal(const std::string& f) const override { return inner_->trash_refusal(f); }
  void move_to_trash(const std::string& p) override { inner_->move_to_trash(p); }
  std::string trashed_item(const std::string& n) const override { return inner_->trashed_item(n); }
  void restore_from_trash(const std::string& t, const std::string& d) override { inner_->restore_from_trash(t, d); }
  std::vector<std::string> trashed_from(const std::string& o) const override { return inner_->trashed_from(o); }
  int full_sync(int fd) const override { return inner_->full_sync(fd); }
  HomeEstimate home_estimate() const override { return inner_->home_estimate(); }
  std::vector<std::string> never_scanned() const override { return inner_->never_scanned(); }

 private:
  // A separate object, not a base: when it calls one of its own methods, an override in a class
  // derived from ForwardingPlatform is not reached. Only calls made on the outer object are.
  std::unique_ptr<Platform> inner_;
};

// A back end living in a temporary home: HOME, XDG_DATA_HOME and XDG_CACHE_HOME
// point into it for the scope of the object.
class CleanupHarness {
 public:
  // The platform is made before the constructor changes the environment, the default one included.
  // It must therefore look up HOME and the XDG folders when asked, not when it is built, or it
  // would point at the real home.
  explicit CleanupHarness(std::unique_ptr<Platform> platform = make_linux_platform("app.test.cleanup"),
                          Limits limits = {})
      : home_(tmp_.path() + "/home"),
        env_home_("HOME", home_),
        env_data_("XDG_DATA_HOME", home_ + "/.local/share"),
        env_cache_("XDG_CACHE_HOME", home_ + "/.cache"),
        backend_(events_, std::move(platform), limits) {
    // The back end has already been built by now, so its construction runs while the home doesn't
    // exist yet.
    fs::create_directories(home_);
  }

  const std::string& home() const { return home_; }
  std::string at(const std::string& rel) const { return home_ + "/" + rel; }
  // The application id is written out here and in cache_dir(), so a platform handed in with
  // another id would work in folders these paths don't name.
  std::string data_dir() const { return home_ + "/.local/share/app.test.cleanup"; }
  std::string cache_dir() const { return home_ + "/.cache/app.test.cleanup"; }
  std::string trash_files() const { return home_ + "/.local/share/Trash/files"; }
  AppState& state() { return backend_.state(); }
  Platform& platform() { return backend_.platform(); }

  // Seeds the state as a finished scan of the home folder would.
  void scanned(std::vector<DeleteGroup> groups = {}, std::vector<std::string> roots = {}) {
    // Replaces all three values, so a second call with no arguments empties the groups and roots
    // of the first. The scan root is the home in either case.
    state().delete_groups.set(std::move(groups));
    state().scan_root.set(home_);
    state().roots.set(std::move(roots));
  }

  CallResult call(const std::string& name, const json::value& args = json::object()) {
    // An unknown name gives nothing to wait for and becomes an error result; otherwise get()
    // blocks until the command has answered.
    auto started = try_start(backend_.dispatcher(), name, args);
    return started ? started->get() : CallResult::error("not handled");
  }
  json::value ok(const std::string& name, const json::value& args = json::object()) {
    const CallResult a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    // After a failure the text is a message, not JSON, so it isn't parsed; the test goes on with
    // null.
    return a.ok ? json::parse(a.text) : json::value(nullptr);
  }
  std::string err(const std::string& name, const json::value& args = json::object()) {
    const CallResult a = call(name, args);
    EXPECT_FALSE(a.ok) << name << " answered " << a.text;
    return a.text;
  }

 private:
  // The order of the members matters. Each is built from those above it, and the back end comes
  // last, so it is also destroyed first, while the events object, the environment and the folder
  // are still there.
  TempDir tmp_;
  std::string home_;
  ScopedEnv env_home_, env_data_, env_cache_;
  NoEvents events_;
  Backend backend_;
};

// Calls a command that is held at the pause point `label` while `meanwhile`
// changes the files under it; fails the test when the point is never reached.
inline CallResult call_paused(CleanupHarness& h, const std::string& label, const std::string& name,
                              const json::value& args, const std::function<void()>& meanwhile) {
  // Armed before the command starts, or the command could run past the point unnoticed.
  PauseAt pause(label);
  // The async policy forces a second thread. A deferred call would start only at get(), and the
  // wait for the pause point before it would have nothing to wait for.
  std::future<CallResult> answer = std::async(std::launch::async, [&] {
    CallResult r = h.call(name, args);
    pause.ended();
    return r;
  });
  // Not fatal, so the release and the wait for the answer below still run; meanwhile() is called
  // even when the point was missed.
  EXPECT_TRUE(pause.reached()) << name << " never came to " << label;
  meanwhile();
  // Must come before get(), since the held command can't answer until it is let go.
  pause.release();
  return answer.get();
}

inline json::value plan_request(const std::vector<std::pair<std::string, std::string>>& moves,
                                const std::vector<std::string>& removes = {},
                                const std::vector<std::string>& rest = {}) {
  json::array m, r, g;
  for (const auto& [from, to] : moves) m.push_back(json::object{{"from", from}, {"to", to}});
  for (const auto& p : removes) r.push_back(json::string(p));
  for (const auto& id : rest) g.push_back(json::string(id));
  // The three keys are present even when their lists are empty, so a plan of moves alone still
  // carries "removes":[] and "restGroups":[].
  return json::object{{"moves", m}, {"removes", r}, {"restGroups", g}};
}

// A put back's or an undo's answer when every item went back and the clean-up ended.
inline ::testing::AssertionResult all_back(const json::value& answer) {
  // Gives a null pointer for anything but an object, so the null that ok() returns after a failed
  // command ends in a plain failure here instead of an exception.
  const json::object* a = answer.if_object();
  if (a && a->contains("not_back") && answer.at("not_back") == json::value(0) &&
      answer.at("made_again") == json::value(0) && answer.at("finished") == json::value(true) &&
      answer.at("failures").as_array().empty() && answer.at("notes").as_array().empty())
    return ::testing::AssertionSuccess();
  // Prints the whole answer, because the condition above doesn't tell which of its parts was not
  // met.
  return ::testing::AssertionFailure() << "answered " << to_text(answer);
}

inline DeleteGroup group_of(const std::string& id, const std::vector<std::string>& paths) {
  DeleteGroup g;
  g.id = id;
  // Each item carries the id of its group, and its two numbers are zero.
  for (const auto& p : paths) g.items.push_back(DeleteItem{p, 0, 0, id, "", {}});
  g.count = g.items.size();
  return g;
}

}  // namespace sk::testing
