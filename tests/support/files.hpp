#pragma once
// Writing, reading and inspecting real files for tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/system.hpp"
#include "core/records.hpp"

namespace sk::testing {

// Makes every missing folder of a path.
inline void make_dirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
}

// Writes the whole file (its folders made as needed); gives it `mode` when one is named.
inline void write_file(const std::filesystem::path& path, const std::string& bytes,
                       std::optional<mode_t> mode = std::nullopt) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + path.string());
    out << bytes;
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
  }
  if (mode && ::chmod(path.c_str(), *mode) != 0) throw std::runtime_error("cannot set the mode of " + path.string());
}

// The whole file; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Writes files, each under its path relative to `root`, with its folders.
inline void make_tree(const std::string& root, const std::vector<std::pair<std::string, std::string>>& files) {
  make_dirs(root);
  for (const auto& [rel, bytes] : files) write_file(root + "/" + rel, bytes);
}

// Writes bytes at an offset without truncating (sparse files).
inline void write_at(const std::string& path, uint64_t offset, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd < 0 ||
      ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(bytes.size()))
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

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

inline uint64_t inode_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_ino);
}

inline mode_t mode_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Reproducible bytes.
inline std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (size_t i = 0; i < n; i += 4) {
    const uint32_t v = gen();
    for (size_t k = 0; k < 4 && i + k < n; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  return out;
}

// The record a walk makes of a file: allocated bytes and modification second.
inline FileEntry entry_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  return FileEntry{path, static_cast<uint64_t>(st.st_blocks) * 512, unix_seconds(st.st_mtim)};
}

inline std::vector<FileEntry> entries_of(const std::vector<std::string>& paths) {
  std::vector<FileEntry> out;
  for (const auto& p : paths) out.push_back(entry_of(p));
  return out;
}

}  // namespace sk::testing
