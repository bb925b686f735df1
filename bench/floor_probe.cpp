// The floor for a walk on this machine: the system calls a walk cannot avoid and
// nothing else. One thread per logical processor takes folders from a shared
// queue, lists each with one getdents64 loop and reads the status of every
// regular file with fstatat (links not followed); it keeps no records, only
// counts, and follows no order.
//   sweepkin-floor-probe ROOT [THREADS]
// Prints "files F bytes B folders D".
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct linux_dirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

struct Queue {
  std::mutex lock;
  std::condition_variable wake;
  std::vector<std::string> folders;
  size_t busy = 0;  // folders being read; the walk ends when none is queued or busy
};

std::atomic<uint64_t> files{0}, bytes{0}, folders{0};

void worker(Queue& q) {
  std::vector<char> buf(64 * 1024);
  std::vector<std::string> found;
  uint64_t my_files = 0, my_bytes = 0, my_folders = 0;
  for (;;) {
    std::string path;
    {
      std::unique_lock guard(q.lock);
      q.wake.wait(guard, [&] { return !q.folders.empty() || q.busy == 0; });
      if (q.folders.empty()) break;
      path = std::move(q.folders.back());
      q.folders.pop_back();
      ++q.busy;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      ++my_folders;
      for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buf.data(), buf.size());
        if (n <= 0) break;
        for (long at = 0; at < n;) {
          const auto* d = reinterpret_cast<const linux_dirent64*>(buf.data() + at);
          at += d->d_reclen;
          const char* name = d->d_name;
          if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
          if (d->d_type == DT_DIR) {
            found.push_back(path + "/" + name);
          } else if (d->d_type == DT_REG) {
            struct stat st;
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
              ++my_files;
              my_bytes += static_cast<uint64_t>(st.st_blocks) * 512;
            }
          }
        }
      }
      ::close(fd);
    }
    std::lock_guard guard(q.lock);
    for (auto& f : found) q.folders.push_back(std::move(f));
    found.clear();
    --q.busy;
    q.wake.notify_all();
  }
  files += my_files;
  bytes += my_bytes;
  folders += my_folders;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sweepkin-floor-probe ROOT [THREADS]\n");
    return 2;
  }
  const unsigned threads =
      argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : std::max(1u, std::thread::hardware_concurrency());
  Queue q;
  q.folders.emplace_back(argv[1]);
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back(worker, std::ref(q));
  for (auto& t : pool) t.join();
  std::printf("files %llu bytes %llu folders %llu\n", static_cast<unsigned long long>(files.load()),
              static_cast<unsigned long long>(bytes.load()), static_cast<unsigned long long>(folders.load()));
  return 0;
}
