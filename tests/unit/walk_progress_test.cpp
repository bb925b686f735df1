// The scan's counts while one large folder is read: they rise as the folder's
// files are looked at, not only once the whole folder is done. The test holds
// the status call of one file of the folder (the unit tests are linked with
// fstatat wrapped, see tests/CMakeLists.txt) and waits for the count to rise
// while that call is held.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "core/scan/scan_walk.hpp"
#include "tests/unit/scan_fixture.hpp"

extern "C" int __real_fstatat(int dirfd, const char* name, struct stat* st, int flags);

namespace {

// The one file name whose status call waits until the test lets it go.
struct Hold {
  std::mutex lock;
  std::condition_variable changed;
  std::string name;
  bool holding = false;
  bool released = false;
};
Hold hold;

}  // namespace

extern "C" int __wrap_fstatat(int dirfd, const char* name, struct stat* st, int flags) {
  {
    std::unique_lock guard(hold.lock);
    if (!hold.name.empty() && hold.name == name) {
      hold.holding = true;
      hold.changed.notify_all();
      hold.changed.wait(guard, [] { return hold.released; });
    }
  }
  return __real_fstatat(dirfd, name, st, flags);
}

using sk::test::TempDir;

TEST(ScanWalk, ConcurrentCountsRiseWhileOneLargeFolderIsRead) {
  TempDir t;
  constexpr int kFiles = 20000;
  const std::string big = t.dir("big");
  for (int i = 0; i < kFiles; ++i) {
    const std::string p = big + "/f" + std::to_string(i);
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // The file listed last is held: everything before it can be counted.
  std::string last;
  DIR* d = ::opendir(big.c_str());
  ASSERT_NE(d, nullptr);
  while (const dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') last = e->d_name;
  ::closedir(d);
  {
    std::lock_guard guard(hold.lock);
    hold.name = last;
    hold.holding = hold.released = false;
  }

  sk::ScanProgress progress;
  sk::Scan scan;
  std::thread walk([&] { scan = sk::scan_folder(t.path(), progress); });
  // Waits for a count while the held call is still running; before the counts
  // rose during a folder's reading, this never came (the guard only ends a hang).
  bool rose = false;
  for (int i = 0; i < 120000 && !rose; ++i) {
    {
      std::lock_guard guard(hold.lock);
      rose = hold.holding && progress.files.load() > 0;
    }
    if (!rose) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const uint64_t seen = progress.files.load();
  {
    std::lock_guard guard(hold.lock);
    hold.released = true;
    hold.name.clear();
  }
  hold.changed.notify_all();
  walk.join();
  EXPECT_TRUE(rose) << "no file was counted while the folder was being read";
  EXPECT_LT(seen, static_cast<uint64_t>(kFiles));
  EXPECT_EQ(scan.total_files, static_cast<uint64_t>(kFiles));
  EXPECT_EQ(progress.files.load(), static_cast<uint64_t>(kFiles));
  EXPECT_EQ(scan.files.size(), static_cast<size_t>(kFiles));
}
