#pragma once
// A real temporary folder for a test, removed with everything in it at the end
// of its scope, with short-hands for making folders, files and links inside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace sk::testing {

// The size of the blocks `TempDir::file` writes: this file system allocates 4 KiB blocks.
constexpr uint64_t kBlock = 4096;

// A folder to make test folders in where the folder and every folder above it
// belong to root or to us and no one else may write in them, as the AI tools'
// folders must lie, and with no repository at or above it, which the git
// check would judge the tests' files by. The first such of: the system's
// temporary folder (TMPDIR naming a private folder; a shared /tmp is not, and
// nothing below it is, since a sticky bit lets anyone add a file beside
// ours), the session's runtime folder, the build tree's own `test-scratch`,
// and for root `/run/sweepkin-tests`, those two made private. Never the
// person's home: a test that fails leaves its folder behind.
inline std::string private_temp_base() {
  namespace fs = std::filesystem;
  const auto usable = [](const fs::path& folder) {
    std::error_code ec;
    fs::path at = fs::canonical(folder, ec);
    if (ec) return false;
    for (;; at = at.parent_path()) {
      struct stat st;
      if (::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_uid != 0 && st.st_uid != ::geteuid()) ||
          (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || fs::exists(at / ".git", ec))
        return false;
      if (at == at.parent_path()) return true;
    }
  };
  std::vector<fs::path> given{fs::temp_directory_path()};
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
    given.emplace_back(runtime);
  for (const auto& folder : given)
    if (usable(folder)) return fs::canonical(folder).string();
  std::vector<std::string> made{SWEEPKIN_TEST_SCRATCH};
  if (::geteuid() == 0) made.emplace_back("/run/sweepkin-tests");
  for (const auto& folder : made) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) continue;
    // Ours and a real folder, not a link to someone else's.
    struct stat st;
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && usable(folder))
      return fs::canonical(folder).string();
  }
  throw std::runtime_error(
      "no folder closed to other users all the way up and outside every repository was found for test folders: set "
      "TMPDIR to one");
}

class TempDir {
 public:
  // Made in the system's temporary folder, or in `base` when one is given.
  explicit TempDir(const std::string& base = "") {
    std::string tmpl = (base.empty() ? std::filesystem::temp_directory_path().string() : base) + "/sk-test-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // Folders a test made unwritable must not keep their content from going.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    ::chmod(path_.c_str(), 0755);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Makes a folder (with its parents) below the temporary folder; answers its path.
  std::string dir(const std::string& rel) const {
    const std::string p = *this / rel;
    std::filesystem::create_directories(p);
    return p;
  }
  // Writes a file of `blocks` whole blocks of kBlock bytes (parents made as needed).
  std::string file(const std::string& rel, size_t blocks = 1) const {
    const std::string p = *this / rel;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + p);
    const std::string block(kBlock, 'x');
    for (size_t i = 0; i < blocks; ++i)
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
        throw std::runtime_error("cannot write " + p);
    ::close(fd);
    return p;
  }
  std::string link(const std::string& target, const std::string& rel) const {
    const std::string p = *this / rel;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    if (::symlink(target.c_str(), p.c_str()) != 0) throw std::runtime_error("cannot link " + p);
    return p;
  }

 private:
  std::string path_;
};

}  // namespace sk::testing
