#include "core/scan/listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstring>

#include "core/base/fileio.hpp"
#include "core/base/system.hpp"

namespace sk {

void set_file_facts(WalkEntry& e, const struct stat& st) {
  e.has_facts = true;
  e.size = static_cast<uint64_t>(st.st_blocks) * 512;
  const struct timespec m = modified_time(st);
  const bool valid_time = m.tv_nsec >= 0 && m.tv_nsec < 1000000000;
  e.modified = valid_time ? unix_seconds(m) : 0;
  e.dev = static_cast<uint64_t>(st.st_dev);
  e.ino = static_cast<uint64_t>(st.st_ino);
  e.shared_inode = st.st_nlink > 1;
}

}  // namespace sk

namespace sk::listing {

EntryType type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::file;
  if (S_ISDIR(mode)) return EntryType::folder;
  if (S_ISLNK(mode)) return EntryType::link;
  return EntryType::other;
}

namespace {

EntryType type_of_dirent(unsigned char t) {
  switch (t) {
    case DT_REG: return EntryType::file;
    case DT_DIR: return EntryType::folder;
    case DT_LNK: return EntryType::link;
    case DT_UNKNOWN: return EntryType::unknown;
    default: return EntryType::other;
  }
}

bool dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

// A listing on its way into parts: the entries of the part being filled, in
// room each worker keeps for its next listing.
class Lister {
  static constexpr size_t kKeptEntries = 512;

 public:
  explicit Lister(std::vector<Part>& out) : out_(out) {
    entries_.clear();
    name_at_.clear();
    names_.clear();
  }
  Lister(const Lister&) = delete;
  Lister& operator=(const Lister&) = delete;

  // Seals the last part. The room a large folder took is not kept for the
  // small folders that come next, nor after the walk.
  void finish() {
    seal();
    if (entries_.capacity() > kKeptEntries) {
      std::vector<WalkEntry>().swap(entries_);
      std::vector<uint32_t>().swap(name_at_);
      std::string().swap(names_);
    }
  }

  void add(const char* name, size_t length, EntryType type) {
    name_at_.push_back(static_cast<uint32_t>(names_.size()));
    names_.append(name, length);
    names_.push_back('\0');
    WalkEntry& e = entries_.emplace_back();
    e.name = std::string_view(name, length);  // only its length counts until the part is sealed
    e.type = type;
    if (entries_.size() == kPartEntries) seal();
  }

 private:
  void seal() {
    if (entries_.empty()) return;
    out_.emplace_back(entries_, name_at_, names_);
    entries_.clear();
    name_at_.clear();
    names_.clear();
  }

  std::vector<Part>& out_;
  static thread_local std::vector<WalkEntry> entries_;
  static thread_local std::vector<uint32_t> name_at_;
  static thread_local std::string names_;
};

thread_local std::vector<WalkEntry> Lister::entries_;
thread_local std::vector<uint32_t> Lister::name_at_;
thread_local std::string Lister::names_;

// Reads every entry of an open folder; answers 0 or the errno of a failure.
int list_entries(int fd, Lister& lister, const DirRead& dir) {
#ifdef __linux__
  struct Dirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
  };
  thread_local std::vector<char> buffer(size_t{64} << 10);
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (long off = 0; off < n;) {
      const auto* d = reinterpret_cast<const Dirent64*>(buffer.data() + off);
      off += d->d_reclen;
      if (dot_or_dotdot(d->d_name)) continue;
      lister.add(d->d_name, std::strlen(d->d_name), type_of_dirent(d->d_type));
    }
    if (dir.halted()) return 0;
  }
#else
  const int copy = ::dup(fd);
  if (copy < 0) return errno;
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) {
    const int err = errno;
    ::close(copy);
    return err;
  }
  errno = 0;
  size_t count = 0;
  while (const dirent* ent = ::readdir(d)) {
    if (!dot_or_dotdot(ent->d_name)) lister.add(ent->d_name, std::strlen(ent->d_name), type_of_dirent(ent->d_type));
    if ((++count & 1023) == 0 && dir.halted()) break;
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  return err;
#endif
}

}  // namespace

int list_folder(int fd, std::vector<Part>& out, const DirRead& dir) {
  Lister lister(out);
  const int err = list_entries(fd, lister, dir);
  lister.finish();
  return err;
}

// Attaches their facts to the regular files of one part of a listing, from
// their status (links not followed); a file whose status cannot be read, or that
// is no longer a regular file, gets none.
void file_facts(int fd, std::span<WalkEntry> part, const DirRead& dir) {
  size_t n = 0;
  for (WalkEntry& e : part) {
    if ((++n & 255) == 0 && dir.halted()) return;
    if (e.type != EntryType::file || e.has_facts || e.dropped) continue;
    struct stat st;
    if (::fstatat(fd, e.name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) set_file_facts(e, st);
  }
}

}  // namespace sk::listing
