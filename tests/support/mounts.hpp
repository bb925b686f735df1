#pragma once
// A small tmpfs for a test that needs a second device, and a folder mounted a
// second time: mounted directly as root, and otherwise in a user and mount
// namespace of the test's own.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>

#include "core/base/process.hpp"

namespace sk::testing {

// For a test that runs unprivileged: runs it again in a user and mount
// namespace of its own, where it may mount, and reports its result as this
// test's (skipped where no such namespace may be made). `test` is its full name.
inline void run_again_where_mounting_works(const std::string& test) {
  ProcessSpec probe;
  probe.program = "unshare";
  probe.args = {"-Urm", "true"};
  if (!run_process(probe).success()) GTEST_SKIP() << "mounting needs root or a user namespace, not allowed here";
  ProcessSpec again;
  again.program = "unshare";
  again.args = {"-Urm", std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + test};
  const ProcessResult r = run_process(again);
  if (r.out.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << "in a user namespace: " << r.out;
  EXPECT_TRUE(r.success() && r.out.find("[  PASSED  ] 1 test") != std::string::npos) << r.out << r.err;
}

// A tmpfs of a few megabytes on a folder (made when missing) for the scope of
// the object; `mounted()` is false where mounting was refused.
class TmpfsMount {
 public:
  explicit TmpfsMount(std::string dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    ProcessSpec mount;
    mount.program = "mount";
    mount.args = {"-t", "tmpfs", "-o", "size=8m", "tmpfs", dir_};
    mounted_ = run_process(mount).success();
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// A folder mounted a second time at `at` (bind-mounted; onto itself when
// `from` and `at` are the same) for the scope of the object; `mounted()` is
// false where mounting was refused.
class BindMount {
 public:
  BindMount(const std::string& from, std::string at) : at_(std::move(at)) {
    std::filesystem::create_directories(at_);
    ProcessSpec mount;
    mount.program = "mount";
    mount.args = {"--bind", from, at_};
    mounted_ = run_process(mount).success();
  }
  ~BindMount() { unmount(); }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  bool mounted() const { return mounted_; }
  void unmount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    mounted_ = false;
  }

 private:
  std::string at_;
  bool mounted_ = false;
};

}  // namespace sk::testing
