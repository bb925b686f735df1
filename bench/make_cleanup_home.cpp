// Builds a home folder for the clean-up benchmark, the same for the same seed:
// loose files in Desktop, Downloads and Documents for the organize styles, pairs
// of identical files (a private head, the rest a hole, so a pair costs a few KiB
// on disk) in two archive trees, junk files spread over many folders, and small
// files in project folders that no proposal touches, as a lived-in home has.
//   sweepkin-make-cleanup-home DIR LOOSE PAIRS JUNK FILLER [SEED]
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

void make_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "mkdir %s: %s\n", path.c_str(), std::strerror(errno));
    std::exit(1);
  }
}

// A file holding `head`, then zeros up to `length`, modified at `mtime`. The
// zeros are written, not left as a hole: a scan measures the blocks a file takes.
void make_file(const std::string& path, const std::string& head, size_t length, time_t mtime) {
  static const std::string zeros(1 << 20, '\0');
  std::string text = head;
  if (length > text.size()) text.append(zeros, 0, std::min(zeros.size(), length - text.size()));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    std::fprintf(stderr, "write %s: %s\n", path.c_str(), std::strerror(errno));
    std::exit(1);
  }
  const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ::futimens(fd, times);
  ::close(fd);
}

constexpr std::array<const char*, 12> kKinds = {"jpg", "png", "pdf", "docx", "xlsx", "mp4",
                                                "mp3", "zip", "txt", "key",  "heic", "csv"};
constexpr std::array<const char*, 3> kRoots = {"Desktop", "Downloads", "Documents"};
constexpr std::array<const char*, 4> kJunk = {".DS_Store", "Thumbs.db", "._notes.txt", "setup.crdownload"};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: sweepkin-make-cleanup-home DIR LOOSE PAIRS JUNK FILLER [SEED]\n");
    return 2;
  }
  const std::string home = argv[1];
  const long loose = std::atol(argv[2]), pairs = std::atol(argv[3]), junk = std::atol(argv[4]),
             filler = std::atol(argv[5]);
  std::mt19937_64 rng(argc > 6 ? std::strtoull(argv[6], nullptr, 10) : 42);
  // Files from 2016 to 2025, so the year styles make several folders.
  const auto some_time = [&] { return static_cast<time_t>(1451606400 + rng() % (10ull * 365 * 86400)); };

  make_folder(home);
  for (const char* r : kRoots) make_folder(home + "/" + r);
  for (long i = 0; i < loose; ++i) {
    const char* kind = kKinds[static_cast<size_t>(i) % kKinds.size()];
    const std::string path =
        home + "/" + kRoots[static_cast<size_t>(i) % kRoots.size()] + "/file " + std::to_string(i) + "." + kind;
    make_file(path, "loose " + std::to_string(i) + "\n", static_cast<size_t>(1024 + rng() % 16384), some_time());
  }

  // Copies are at least 64 KiB, the smallest size the duplicate finder looks at;
  // each pair has a head of its own so no two pairs match.
  for (const char* side : {"Archive", "Backup"}) make_folder(home + "/" + side);
  constexpr long kPerFolder = 50;
  for (long i = 0; i < pairs; ++i) {
    const std::string set = "/set " + std::to_string(i / kPerFolder);
    const std::string name = "/copy " + std::to_string(i) + ".bin";
    const std::string head = "pair " + std::to_string(i) + " " + std::to_string(rng()) + "\n";
    const size_t length = 65536 + (rng() % 8) * 4096;
    const time_t mtime = some_time();
    for (const char* side : {"Archive", "Backup"}) {
      const std::string folder = home + "/" + side + set;
      if (i % kPerFolder == 0) make_folder(folder);
      make_file(folder + name, head, length, mtime);
    }
  }

  // Junk, a few files to a folder, in folders of their own.
  make_folder(home + "/Old");
  for (long i = 0; i < junk; ++i) {
    const std::string folder = home + "/Old/folder " + std::to_string(i / 4);
    if (i % 4 == 0) make_folder(folder);
    make_file(folder + "/" + kJunk[static_cast<size_t>(i) % kJunk.size()], "junk\n", 512, some_time());
  }

  // Project files no proposal touches: what the walk and the analysis pass over.
  make_folder(home + "/Projects");
  for (long i = 0; i < filler; ++i) {
    const std::string folder = home + "/Projects/p" + std::to_string(i / 500) + "/src" + std::to_string(i / 50 % 10);
    if (i % 500 == 0) make_folder(home + "/Projects/p" + std::to_string(i / 500));
    if (i % 50 == 0) make_folder(folder);
    make_file(folder + "/m" + std::to_string(i) + ".c", "int m" + std::to_string(i) + ";\n", 200, some_time());
  }
  return 0;
}
