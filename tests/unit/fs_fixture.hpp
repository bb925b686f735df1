/*
 * Gives a test a folder of its own under /tmp and helpers to fill it with files of chosen content,
 * length and time, then to record them as FileEntry values. TempDir owns the folder and removes it
 * with its contents when it goes out of scope, so it must outlive the use of paths built from it.
 * Helpers that fail to write or stat a file throw, which ends the test at the cause.
 */
#pragma once
// Real folders for tests that read or move files.
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/base/system.hpp"
#include "core/records.hpp"

namespace fixture {

class TempDir {
 public:
  TempDir() {
    std::string pattern = "/tmp/sk-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own writable
    // buffer.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // FTW_DEPTH visits a folder's contents before the folder, which remove needs, and FTW_PHYS keeps
  // the walk from following links out of the tree. The callback returns 0 even when remove fails,
  // so the walk goes on.
  ~TempDir() {
    ::nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p) == 0 ? 0 : 0; }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Makes every missing folder of a path.
inline void make_dirs(const std::string& path) {
  // Starts at 1 to skip the leading slash: `/a/b` makes `/a`, then `/a/b`. Results are ignored
  // because a folder that already exists also makes mkdir fail.
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
}

inline void write_file(const std::string& path, const std::string& bytes) {
  make_dirs(path.substr(0, path.rfind('/')));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("cannot write " + path);
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// Writes bytes at an offset without truncating (sparse files).
inline void write_at(const std::string& path, uint64_t offset, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd < 0 || ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) !=
                    static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("cannot write " + path);
  ::close(fd);
}

inline void set_length(const std::string& path, uint64_t length) {
  if (::truncate(path.c_str(), static_cast<off_t>(length)) != 0) throw std::runtime_error("cannot size " + path);
}

// Sets the modification time, in Unix seconds.
inline void set_mtime(const std::string& path, uint64_t seconds) {
  const struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("cannot set the time of " + path);
}

// Reproducible bytes.
inline std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (size_t i = 0; i < n; i += 4) {
    const uint32_t v = gen();
    // Each value gives four bytes, lowest first, whatever the machine's byte order. For n = 6 the
    // second value gives only two.
    for (size_t k = 0; k < 4 && i + k < n; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  return out;
}

// The record a walk makes of a file: allocated bytes and modification second.
inline sk::FileEntry entry_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  // st_blocks counts units of 512 bytes, so a sparse file is recorded with what it occupies and
  // not its length.
  return sk::FileEntry{path, static_cast<uint64_t>(st.st_blocks) * 512, sk::unix_seconds(st.st_mtim)};
}

inline std::vector<sk::FileEntry> entries_of(const std::vector<std::string>& paths) {
  std::vector<sk::FileEntry> out;
  for (const auto& p : paths) out.push_back(entry_of(p));
  return out;
}

}  // namespace fixture
