// The file questions every caller asks through one helper: what stands at a
// path, whether it is a folder, and the room on its volume.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "core/base/fileio.hpp"
#include "tests/support/temp_dir.hpp"

using namespace sk;
using namespace sk::testing;

TEST(FileQuestions, AnswerEachKindOfPath) {
  TempDir t;
  const std::string folder = t.dir("folder");
  const std::string file = t.file("file");
  const struct {
    const char* what;
    std::string path;
    bool exists_followed, exists_itself, folder_followed, folder_itself;
  } cases[] = {
      {"folder", folder, true, true, true, true},
      {"file", file, true, true, false, false},
      {"link to a folder", t.link(folder, "to_folder"), true, true, true, false},
      {"link to a file", t.link(file, "to_file"), true, true, false, false},
      {"dangling link", t.link(t / "gone", "dangling"), false, true, false, false},
      {"missing", t / "missing", false, false, false, false},
      {"NUL byte", folder + std::string("\0", 1), false, false, false, false},
      {"NUL byte before a name", folder + std::string("\0/file", 6), false, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_exists(c.path, true), c.exists_followed) << c.what;
    EXPECT_EQ(path_exists(c.path, false), c.exists_itself) << c.what;
    EXPECT_EQ(is_folder(c.path, true), c.folder_followed) << c.what;
    EXPECT_EQ(is_folder(c.path, false), c.folder_itself) << c.what;
  }
}

TEST(FileQuestions, VolumeSpaceOfAFolderAndOfNoPath) {
  TempDir t;
  const VolumeSpace here = volume_space(t.path());
  EXPECT_GT(here.total, 0u);
  EXPECT_LE(here.free, here.total);

  for (const std::string& path : {t / "missing", t.path() + std::string("\0", 1)}) {
    const VolumeSpace none = volume_space(path);
    EXPECT_EQ(none.total, 0u) << path;
    EXPECT_EQ(none.free, 0u) << path;
  }
}

TEST(FileQuestions, StatusOfAPathWithANulSaysInvalid) {
  TempDir t;
  struct stat st {};
  for (const bool follow : {true, false}) {
    errno = 0;
    EXPECT_FALSE(stat_path(t.path() + std::string("\0", 1), st, follow));
    EXPECT_EQ(errno, EINVAL);
  }
}

// Only a regular file is opened: a link at the end of the path is not
// followed, and a FIFO is refused at once instead of waiting for a writer.
TEST(FileQuestions, OpenRegularTakesOnlyARegularFile) {
  TempDir t;
  const std::string file = t.file("file");
  const std::string fifo = t / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* what;
    std::string path;
    bool opened, not_regular;
    int err;
  } cases[] = {
      {"file", file, true, false, 0},
      {"link to the file", t.link(file, "to_file"), false, true, ELOOP},
      {"FIFO", fifo, false, true, 0},
      {"folder", t.dir("folder"), false, true, 0},
      {"missing", t / "missing", false, false, ENOENT},
  };
  for (const auto& c : cases) {
    const RegularFile f = open_regular(c.path, O_RDONLY);
    EXPECT_EQ(static_cast<bool>(f), c.opened) << c.what;
    EXPECT_EQ(f.not_regular, c.not_regular) << c.what;
    EXPECT_EQ(f.err, c.err) << c.what;
  }
  // Opened for appending, it blocks as any file does once known to be regular.
  const RegularFile f = open_regular(file, O_RDWR | O_APPEND);
  ASSERT_TRUE(f);
  EXPECT_EQ(::fcntl(f.fd.get(), F_GETFL) & (O_NONBLOCK | O_APPEND), O_APPEND);
}
