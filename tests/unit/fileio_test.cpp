// The file questions every caller asks through one helper: what stands at a
// path, whether it is a folder, and the room on its volume; and the small kit
// of loops every caller shares: a folder's names, a read to the end, a fresh
// folder removed at scope end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/fileio.hpp"
#include "core/base/fresh_folder.hpp"
#include "core/base/paths.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

using namespace sk;
using namespace sk::testing;

// The second argument says whether a link at the end of the path is followed, so a dangling link
// exists only when it is not. The NUL rows build strings with an explicit length to keep the byte.
// A system call given c_str() would stop there and see the folder itself, so the helpers have to
// refuse such paths first.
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

  // Failure shows as zero in both fields, so a caller can tell it from a full volume, which has no
  // free bytes but still a total.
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
    // Cleared first, so that an EINVAL left by the previous round cannot pass for this call's
    // answer.
    errno = 0;
    EXPECT_FALSE(stat_path(t.path() + std::string("\0", 1), st, follow));
    EXPECT_EQ(errno, EINVAL);
  }
}

TEST(FileKit, ListFolderAnswersNamesOrTheErrno) {
  TempDir t;
  t.file("folder/a");
  t.dir("folder/b");
  t.link("a", "folder/c");
  // The old entry must be gone afterwards: the list is replaced and not added to, and the failing
  // calls below must empty it as well.
  std::vector<std::string> names{"left over"};
  ASSERT_EQ(list_folder(t / "folder", names), 0);
  // A folder gives its names in no promised order, so they are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));

  const struct {
    const char* what;
    std::string path;
    int err;
  } cases[] = {
      {"missing", t / "missing", ENOENT},
      {"a file", t / "folder/a", ENOTDIR},
      {"NUL byte", t.path() + std::string("\0", 1), EINVAL},
  };
  for (const auto& c : cases) {
    names = {"left over"};
    EXPECT_EQ(list_folder(c.path, names), c.err) << c.what;
    EXPECT_TRUE(names.empty()) << c.what;
  }
}

TEST(FileKit, ReadAllStopsAtItsLimitAndSaysSo) {
  TempDir t;
  const std::string text(100000, 'x');
  write_file(t / "f", text);
  // The limit counts the bytes read, not those already in the string. With 100000 bytes in the
  // file, a limit of 100000 succeeds, while 99999 gives EFBIG and still keeps the first 99999
  // behind `before:`.
  const struct {
    size_t limit;
    int err;
    size_t kept;
  } cases[] = {
      {SIZE_MAX, 0, text.size()},
      {text.size(), 0, text.size()},  // exactly the limit is not past it
      {text.size() - 1, EFBIG, text.size() - 1},
      {10, EFBIG, 10},
      {0, EFBIG, 0},
  };
  for (const auto& c : cases) {
    // Opened anew for each row, because reading moves the descriptor's offset and the next row
    // would start where the last one stopped.
    const Fd fd(::open((t / "f").c_str(), O_RDONLY | O_CLOEXEC));
    std::string out = "before:";
    EXPECT_EQ(read_all(fd.get(), out, c.limit), c.err) << c.limit;
    EXPECT_EQ(out, "before:" + text.substr(0, c.kept)) << c.limit;
  }
  std::string out;
  EXPECT_EQ(read_all(-1, out), EBADF);
}

TEST(FileKit, AFreshFolderIsPrivateAndGoesWithWhatItHolds) {
  TempDir t;
  std::string made;
  {
    const FreshFolder fresh(t.path(), "run-");
    made = fresh.path();
    EXPECT_EQ(path_parent(made), t.path());
    EXPECT_TRUE(path_file_name(made).starts_with("run-"));
    struct stat st {};
    ASSERT_TRUE(stat_path(made, st, false));
    // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be
    // exactly 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // A file one level down makes the removal recursive: rmdir refuses a folder that is not empty.
    write_file(made + "/inner/file", "x");
  }
  EXPECT_FALSE(path_exists(made, false));
  EXPECT_EQ(failure_of([&] { FreshFolder(t / "missing", "run-"); }), os_error_text(ENOENT));
}

// Only a regular file is opened: a link at the end of the path is not
// followed, and a FIFO is refused at once instead of waiting for a writer.
TEST(FileQuestions, OpenRegularTakesOnlyARegularFile) {
  TempDir t;
  const std::string file = t.file("file");
  const std::string fifo = t / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // not_regular and err answer different questions. A missing path has only an error, a FIFO or
  // folder is only not regular, and a link is both, with the ELOOP that open gives when told not
  // to follow it.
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
  // The result equals O_APPEND only if that flag was kept and O_NONBLOCK is off again.
  EXPECT_EQ(::fcntl(f.fd.get(), F_GETFL) & (O_NONBLOCK | O_APPEND), O_APPEND);
}
