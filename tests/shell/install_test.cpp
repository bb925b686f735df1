#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/base/error.hpp"
#include "shell/updater/install.hpp"
#include "tests/shell/support.hpp"
#include "tests/support/failure.hpp"

using namespace sk;
using namespace sk::shell;
using namespace sk::testing;
namespace fs = std::filesystem;

namespace {

using E = TarEntry;

std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(Tar, UnpacksFoldersFilesAndLinksThatStayInside) {
  TempDir dir;
  const std::string archive = make_tar_gz({
      {"app", E::dir, "", 0755},
      {"app/bin/tool", E::file, "#!/bin/sh\n", 0755},
      {"app/lib/data.txt", E::file, "data"},
      {"app/bin/data", E::symlink, "../lib/data.txt"},
      {"app/same", E::hardlink, "app/lib/data.txt"},
      {"top-link", E::symlink, "app/lib"},
  });
  extract_tar_gz(archive, dir.path());
  EXPECT_EQ(read_file(dir.path() + "/app/bin/tool"), "#!/bin/sh\n");
  EXPECT_EQ(read_file(dir.path() + "/app/bin/data"), "data");
  EXPECT_EQ(read_file(dir.path() + "/app/same"), "data");
  EXPECT_EQ(fs::read_symlink(dir.path() + "/top-link"), "app/lib");
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() + "/app/bin/tool").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
}

TEST(Tar, RefusesEntriesThatLeaveTheFolderBeforeWritingAnything) {
  const std::string leave = "the update archive holds a link that leaves its folder: ";
  struct Case {
    E bad;
    std::string want;
  } cases[] = {
      {{"/etc/evil", E::file, "x"}, "the update archive holds an unsafe path: /etc/evil"},
      {{"../evil", E::file, "x"}, "the update archive holds an unsafe path: ../evil"},
      {{"a/../../evil", E::file, "x"}, "the update archive holds an unsafe path: a/../../evil"},
      {{"a/../b", E::file, "x"}, "the update archive holds an unsafe path: a/../b"},
      {{"..", E::dir, ""}, "the update archive holds an unsafe path: ../"},
      {{"..", E::dir, ""}, "the update archive holds an unsafe path: ../"},
      {{"link", E::symlink, "/etc"}, leave + "link -> /etc"},
      {{"link", E::symlink, "../outside"}, leave + "link -> ../outside"},
      {{"a/link", E::symlink, "../../outside"}, leave + "a/link -> ../../outside"},
      {{"a/link", E::symlink, "b/../../../x"}, leave + "a/link -> b/../../../x"},
      {{"hard", E::hardlink, "/etc/passwd"}, leave + "hard -> /etc/passwd"},
      {{"hard", E::hardlink, "../outside"}, leave + "hard -> ../outside"},
      {{"pipe", E::fifo, ""}, "the update archive holds a special file: pipe"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // A harmless entry first: the whole archive is refused, not just the rest.
    const std::string archive = make_tar_gz({{"first.txt", E::file, "first"}, c.bad});
    EXPECT_EQ(failure_of([&] { extract_tar_gz(archive, dir.path()); }), c.want) << c.bad.path;
    EXPECT_TRUE(listing(dir.path()).empty()) << c.bad.path;
  }
}

TEST(Tar, NeverWritesThroughALink) {
  TempDir dir;
  fs::create_directory(dir.path() + "/inside");
  const std::string archive =
      make_tar_gz({{"inside", E::dir, ""}, {"via", E::symlink, "inside"}, {"via/file", E::file, "x"}});
  EXPECT_THROW(extract_tar_gz(archive, dir.path()), Failure);
  EXPECT_FALSE(fs::exists(dir.path() + "/inside/file"));
}

TEST(Tar, UnreadableArchivesFail) {
  TempDir dir;
  for (const std::string& bytes : {std::string(), std::string("not an archive"), make_tar_gz({}).substr(0, 10)})
    EXPECT_EQ(failure_of([&] { extract_tar_gz(bytes, dir.path()); }).rfind("the update archive cannot be read: ", 0),
              0u);
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = dir_.path() + "/sweepkin";
    write_file(program_, "old program", 0755);
    write_file(dir_.path() + "/neighbour", "stays");
  }
  void expect_untouched() {
    EXPECT_EQ(read_file(program_), "old program");
    EXPECT_EQ(listing(dir_.path()), (std::vector<std::string>{"neighbour", "sweepkin"}));
  }
  TempDir dir_;
  std::string program_;
};

TEST_F(Install, ReplacesTheProgramAtomically) {
  // The old program stays readable to whoever has it open (a running copy).
  const int old_fd = ::open(program_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old_fd, 0);
  install_update(make_tar_gz({{"sweepkin", E::file, "new program", 0600}, {"README", E::file, "r"}}), program_);
  EXPECT_EQ(read_file(program_), "new program");
  struct stat st {};
  ASSERT_EQ(::stat(program_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(listing(dir_.path()), (std::vector<std::string>{"neighbour", "sweepkin"}));
  char buf[32] = {};
  ASSERT_EQ(::pread(old_fd, buf, sizeof buf, 0), 11);
  EXPECT_STREQ(buf, "old program");
  ::close(old_fd);
}

TEST_F(Install, TakesAnArchiveMadeFromInsideItsFolder) {
  // "tar -C folder -czf update.tar.gz ." names the folder itself "./" first.
  install_update(make_tar_gz({{"./", E::dir, "", 0755}, {"./sweepkin", E::file, "new program", 0755}}), program_);
  EXPECT_EQ(read_file(program_), "new program");
  EXPECT_EQ(listing(dir_.path()), (std::vector<std::string>{"neighbour", "sweepkin"}));
}

TEST_F(Install, AFailedInstallChangesNothing) {
  const std::string none = "the update archive holds no program named sweepkin";
  const std::pair<std::string, std::string> cases[] = {
      {make_tar_gz({{"other", E::file, "x"}}), none},
      {make_tar_gz({{"bin/sweepkin", E::file, "x"}}), none},
      {make_tar_gz({{"sweepkin", E::dir, ""}}), none},
      {make_tar_gz({{"real", E::file, "x"}, {"sweepkin", E::symlink, "real"}}), none},
      {make_tar_gz({{"sweepkin", E::file, "x"}, {"../sweepkin", E::file, "evil"}}),
       "the update archive holds an unsafe path: ../sweepkin"},
      {"garbage", ""},
  };
  for (const auto& [bytes, want] : cases) {
    // clang 14 cannot capture a structured binding in a lambda.
    const std::string& archive = bytes;
    const std::string got = failure_of([&] { install_update(archive, program_); });
    if (want.empty())
      EXPECT_EQ(got.rfind("the update archive cannot be read: ", 0), 0u) << got;
    else
      EXPECT_EQ(got, want);
    expect_untouched();
  }
}

TEST_F(Install, AMissingFolderFailsWithTheSystemsText) {
  EXPECT_EQ(failure_of([&] {
              install_update(make_tar_gz({{"x", E::file, ""}}), dir_.path() + "/gone/sweepkin");
            }),
            "No such file or directory (os error 2)");
  expect_untouched();
}

TEST_F(Install, AReadOnlyFolderIsRefusedBeforeAnythingIsWritten) {
  // As root too: a folder made read-only is not written behind its owner's back.
  fs::permissions(dir_.path(), fs::perms(0555));
  const std::string got = failure_of([&] {
    install_update(make_tar_gz({{"sweepkin", E::file, "new program", 0755}}), program_);
  });
  fs::permissions(dir_.path(), fs::perms(0755));
  EXPECT_EQ(got, "the program's folder " + dir_.path() + " cannot be written, so the update cannot be put there");
  expect_untouched();
}

TEST(InstallPlace, TheSystemsFoldersBelongToItsPackageManager) {
  const std::pair<const char*, bool> cases[] = {
      {"/usr/lib/sweepkin", true},
      {"/usr/bin", true},
      {"/usr", true},
      {"/usr/local/bin", false},
      {"/usr/local", false},
      {"/usrlocal/bin", false},
      {"/opt/sweepkin", false},
      {"/home/me/Apps/sweepkin", false},
  };
  for (const auto& [folder, managed] : cases) EXPECT_EQ(managed_by_package_manager(folder), managed) << folder;

  // An existing system folder is refused before anything is unpacked there.
  const std::string program = "/usr/bin/sweepkin-install-test-" + std::to_string(::getpid());
  ASSERT_FALSE(fs::exists(program));
  EXPECT_EQ(failure_of([&] {
              install_update(make_tar_gz({{"other", E::file, "x"}}), program);
            }),
            "the program in /usr/bin was installed by the system's package manager: install the new version's "
            "package through it");
}
