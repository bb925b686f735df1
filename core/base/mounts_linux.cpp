// Built on Linux only (the build picks this file or mounts_macos.cpp): the
// mount table read from /proc/self/mountinfo, and read again only after a
// poll of the open table reports a change.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/fileio.hpp"
#include "core/base/mounts.hpp"

namespace sk {
namespace {

constexpr const char* kMountList = "/proc/self/mountinfo";

// A field of the list with its escapes (\040 for a blank, \011, \012, \134)
// turned back into the bytes they stand for.
std::string unescaped(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  const auto octal = [&](size_t k) { return field[k] >= '0' && field[k] <= '7'; };
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

// The mount points in the text of the list: the fifth field of each line.
std::vector<std::string> points_in(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    size_t at = 0;
    for (int field = 0; field < 4 && at != std::string_view::npos; ++field) {
      at = line.find(' ', at);
      if (at != std::string_view::npos) ++at;
    }
    if (at != std::string_view::npos) {
      const size_t stop = line.find(' ', at);
      out.push_back(unescaped(line.substr(at, stop == std::string_view::npos ? std::string_view::npos : stop - at)));
    }
    start = end + 1;
  }
  return out;
}

// The whole list from its start; false when it cannot be read.
bool read_list(int fd, std::string& text) {
  text.clear();
  if (::lseek(fd, 0, SEEK_SET) != 0) return false;
  return read_all(fd, text) == 0;
}

}  // namespace

std::vector<std::string> mount_points() {
  const Fd fd(::open(kMountList, O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!fd || !read_list(fd.get(), text)) return {};
  return points_in(text);
}

MountWatch::MountWatch() {
  list_ = Fd(::open(kMountList, O_RDONLY | O_CLOEXEC));
  std::string text;
  if (list_ && read_list(list_.get(), text)) points_ = points_in(text);
}

const std::vector<std::string>& MountWatch::now() {
  if (!list_) return points_;
  // The list reports a change since it was opened, or since the last poll
  // that reported one, as an exceptional condition.
  pollfd p{list_.get(), POLLPRI, 0};
  int n = 0;
  do n = ::poll(&p, 1, 0);
  while (n < 0 && errno == EINTR);
  if (n != 0) {
    std::string text;
    if (read_list(list_.get(), text))
      points_ = points_in(text);
    else
      points_ = mount_points();
  }
  return points_;
}

}  // namespace sk
