// Writes a reproducible tree for the duplicate benchmark: about COUNT files from
// 64 KiB to 200 MiB, a third of them copies of others, some large and sparse,
// some pairs of equal size that share everything but their last bytes, and two
// large pairs that differ only outside the sampled windows.
//   sweepkin-make-dup-tree DIR [SEED] [COUNT] [large]
// With "large": COUNT files of a few fixed sizes from 64 KiB to 4 MiB, a third
// of them copies (about three of each copied file), and six images of 150 MB in
// three identical pairs, all of one size.
// The content of every file follows from SEED alone; running it twice on an empty
// folder gives the same tree. Names are plain: nothing hidden, no junk names and
// no app-data folders, so every tool compares the same files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

uint64_t splitmix(uint64_t& s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

constexpr uint64_t KiB = 1024, MiB = 1024 * KiB;

// Content: bytes [from, to) of a stream, written at the same offsets.
struct Piece {
  uint64_t from, to;
  uint64_t stream;  // seed of the bytes
};

struct FilePlan {
  std::string rel;
  uint64_t length = 0;
  std::vector<Piece> pieces;  // anything not covered is a hole (sparse)
};

// Fills buf with the bytes of `stream` at [offset, offset + n); the stream is made
// of 64-byte blocks, each from its own counter, so any offset can be produced.
void stream_bytes(uint64_t stream, uint64_t offset, uint8_t* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    const uint64_t pos = offset + done;
    const uint64_t block = pos / 64;
    uint64_t s = stream * 0x100000001B3ull ^ block;
    uint64_t words[8];
    for (auto& w : words) w = splitmix(s);
    const size_t in = static_cast<size_t>(pos % 64);
    const size_t take = std::min<size_t>(64 - in, n - done);
    std::memcpy(buf + done, reinterpret_cast<const uint8_t*>(words) + in, take);
    done += take;
  }
}

bool write_plan(const std::string& root, const FilePlan& f, std::vector<uint8_t>& buf) {
  const std::string path = root + "/" + f.rel;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (const Piece& p : f.pieces) {
    for (uint64_t at = p.from; at < p.to && ok;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), p.to - at));
      stream_bytes(p.stream, at, buf.data(), n);
      ok = ::pwrite(fd, buf.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
      at += n;
    }
  }
  if (ok) ok = ::ftruncate(fd, static_cast<off_t>(f.length)) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sweepkin-make-dup-tree DIR [SEED] [COUNT]\n");
    return 2;
  }
  const std::string root = argv[1];
  uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  const size_t count = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 50000;
  uint64_t rng = seed;
  const auto uniform = [&](uint64_t lo, uint64_t hi) { return lo + splitmix(rng) % (hi - lo + 1); };

  std::vector<FilePlan> files;
  std::vector<size_t> originals;  // indexes of files that may be copied
  const size_t folders = std::max<size_t>(1, count / 25);
  const char* exts[] = {"jpg", "pdf", "mov", "zip", "psd", "bin", "docx", "mp3"};
  const auto place = [&](size_t id, const char* tag) {
    char rel[96];
    std::snprintf(rel, sizeof rel, "d%03zu/e%zu/%s%06zu.%s", (id * 7919) % folders / 8, (id * 7919) % folders % 8, tag,
                  id, exts[id % 8]);
    return std::string(rel);
  };
  uint64_t stream_id = seed << 32;
  const bool large_layout = argc > 4 && std::strcmp(argv[4], "large") == 0;

  if (large_layout) {
    constexpr uint64_t kSizes[] = {64 * KiB, 128 * KiB, 256 * KiB, 512 * KiB, 1 * MiB, 2 * MiB, 4 * MiB};
    const size_t copies = count / 3;
    while (files.size() < count - copies) {
      FilePlan f;
      f.rel = place(files.size(), "f");
      f.length = kSizes[splitmix(rng) % std::size(kSizes)];
      f.pieces = {{0, f.length, ++stream_id}};
      originals.push_back(files.size());
      files.push_back(f);
    }
    for (size_t made = 0; files.size() < count; ++made) {
      // Three copies of each copied original.
      FilePlan f = files[originals[(made / 3 * 7919) % originals.size()]];
      f.rel = place(files.size(), "copy");
      files.push_back(f);
    }
    for (int pair = 0; pair < 3; ++pair) {
      FilePlan a;
      a.length = 150000000;
      a.pieces = {{0, a.length, ++stream_id}};
      for (int k = 0; k < 2; ++k) {
        a.rel = place(files.size(), "image");
        const size_t dot = a.rel.rfind('.');
        a.rel = a.rel.substr(0, dot) + ".jpg";
        files.push_back(a);
      }
    }
    originals.clear();
  }

  // Large files: dense ones, sparse ones, and two pairs that differ only at 10 MiB.
  for (int i = 0; i < 12 && !large_layout; ++i) {
    FilePlan f;
    f.rel = place(files.size(), "big");
    f.length = uniform(65 * MiB, 200 * MiB);
    if (i % 2 == 0) {
      f.pieces = {{0, f.length, ++stream_id}};
    } else {
      const uint64_t s = ++stream_id;
      f.pieces = {{0, 1 * MiB, s}, {f.length / 3, f.length / 3 + 2 * MiB, s}, {f.length - 512 * KiB, f.length, s}};
    }
    originals.push_back(files.size());
    files.push_back(f);
  }
  for (int i = 0; i < 2 && !large_layout; ++i) {
    FilePlan a;
    a.rel = place(files.size(), "twin");
    a.length = uniform(70 * MiB, 120 * MiB);
    const uint64_t s = ++stream_id;
    a.pieces = {{0, 2 * MiB, s}, {a.length - 2 * MiB, a.length, s}, {10 * MiB, 10 * MiB + 4096, ++stream_id}};
    files.push_back(a);
    FilePlan b = a;
    b.rel = place(files.size(), "twin");
    b.pieces[2].stream = ++stream_id;
    files.push_back(b);
  }

  // The rest: two thirds originals, one third copies.
  const size_t copies = large_layout ? 0 : count / 3;
  while (!large_layout && files.size() < count - copies) {
    FilePlan f;
    f.rel = place(files.size(), "f");
    const uint64_t r = splitmix(rng) % 1000;
    f.length = r < 900   ? uniform(64 * KiB, 160 * KiB)
               : r < 995 ? uniform(160 * KiB, 1 * MiB)
                         : uniform(1 * MiB, 16 * MiB);
    const uint64_t s = ++stream_id;
    if (splitmix(rng) % 50 == 0 && !originals.empty()) {
      // Same size as an earlier file and the same bytes except its last 4 KiB.
      const FilePlan& other = files[originals[splitmix(rng) % originals.size()]];
      if (other.pieces.size() == 1 && other.length > 8 * KiB) {
        f.length = other.length;
        f.pieces = {{0, f.length - 4 * KiB, other.pieces[0].stream}, {f.length - 4 * KiB, f.length, s}};
        files.push_back(f);
        continue;
      }
    }
    f.pieces = {{0, f.length, s}};
    originals.push_back(files.size());
    files.push_back(f);
  }
  for (size_t big = 0; big < 6 && files.size() < count && !large_layout; ++big) {  // dense and sparse large copies
    FilePlan f = files[originals[big]];
    f.rel = place(files.size(), "copy");
    files.push_back(f);
  }
  while (!large_layout && files.size() < count) {
    FilePlan f = files[originals[splitmix(rng) % originals.size()]];
    f.rel = place(files.size(), "copy");
    files.push_back(f);
  }

  for (size_t d = 0; d < folders; ++d) {
    char rel[64];
    std::snprintf(rel, sizeof rel, "%s/d%03zu", root.c_str(), d / 8);
    ::mkdir(rel, 0755);
    std::snprintf(rel, sizeof rel, "%s/d%03zu/e%zu", root.c_str(), d / 8, d % 8);
    ::mkdir(rel, 0755);
  }

  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < n; ++t)
    workers.emplace_back([&] {
      std::vector<uint8_t> buf(1 * MiB);
      for (size_t i; (i = next.fetch_add(1)) < files.size();)
        if (!write_plan(root, files[i], buf)) failed = true;
    });
  for (auto& w : workers) w.join();
  if (failed) {
    std::fprintf(stderr, "make-dup-tree: a file could not be written\n");
    return 1;
  }
  uint64_t bytes = 0;
  for (const auto& f : files) bytes += f.length;
  std::printf("files %zu bytes %llu\n", files.size(), static_cast<unsigned long long>(bytes));
  return 0;
}
