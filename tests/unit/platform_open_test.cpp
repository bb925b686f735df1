// Standard folders, opening addresses and showing items in the file manager,
// on both platforms; the programs they start are stand-ins on PATH that write
// down their arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "tests/support/env.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"
#include "core/ai/tools.hpp"
#include "core/base/error.hpp"
#include "src/platform/items.hpp"
#include "src/platform/platform.hpp"

using namespace sk;
using namespace sk::testing;
namespace fs = std::filesystem;

namespace {

// A temporary home and a folder of stand-in programs in front of PATH.
class Desk : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "config");
    log_ = (root_ / "calls").string();
    home_.emplace("HOME", (root_ / "home").string());
    config_.emplace("XDG_CONFIG_HOME", (root_ / "config").string());
    path_.emplace("PATH", (root_ / "bin").string() + ":" + std::getenv("PATH"));
  }
  void TearDown() override {
    path_.reset();
    config_.reset();
    home_.reset();
  }
  // A stand-in that appends its arguments, joined by "|", as one line; exits with `code`.
  void stand_in(const std::string& name, int code = 0) {
    const std::string file = (root_ / "bin" / name).string();
    std::ofstream(file) << "#!/bin/sh\n(printf '%s' '" << name << "'; for a in \"$@\"; do printf '|%s' \"$a\"; done; "
                        << "echo) >> '" << log_ << "'\nexit " << code << "\n";
    ::chmod(file.c_str(), 0755);
  }
  // Waits for `lines` calls (programs started without waiting write later);
  // the limit only catches a program that never runs.
  std::string calls(size_t lines) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = read_file(log_);
      if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return read_file(log_);
  }
  std::string home() const { return (root_ / "home").string(); }
  std::string item(const std::string& name) {
    const std::string p = (root_ / "home" / name).string();
    std::ofstream(p) << "x";
    return p;
  }

  // The sign-in's terminal starts only in a folder private all the way up.
  TempDir tmp_{private_temp_base()};
  fs::path root_ = tmp_.path();
  std::string log_;
  std::optional<ScopedEnv> home_, config_, path_;
};

}  // namespace

TEST_F(Desk, MacStandardFoldersAndFinder) {
  auto mac = make_mac_platform("app.example.x");
  EXPECT_EQ(mac->standard_dir(StandardDir::home), home());
  EXPECT_EQ(mac->standard_dir(StandardDir::desktop), home() + "/Desktop");
  EXPECT_EQ(mac->standard_dir(StandardDir::download), home() + "/Downloads");
  EXPECT_EQ(mac->standard_dir(StandardDir::document), home() + "/Documents");

  stand_in("open");
  const std::string a = item("a b.txt");
  mac->open_url("https://example.com/x?y=1");
  calls(1);
  mac->reveal_items({a});
  EXPECT_EQ(calls(2), "open|https://example.com/x?y=1\nopen|-R|" + a + "\n");
}

TEST_F(Desk, LinuxStandardFoldersAreTheNamesBelowHome) {
  auto linux_platform = make_linux_platform("app.example.x");
  EXPECT_EQ(linux_platform->standard_dir(StandardDir::home), home());
  EXPECT_EQ(linux_platform->standard_dir(StandardDir::desktop), home() + "/Desktop");
  EXPECT_EQ(linux_platform->standard_dir(StandardDir::download), home() + "/Downloads");
  EXPECT_EQ(linux_platform->standard_dir(StandardDir::document), home() + "/Documents");

  std::ofstream((root_ / "config" / "user-dirs.dirs").string())
      << "# written by xdg-user-dirs-update\n"
      << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
      << "  XDG_DOWNLOAD_DIR=\"/mnt/downloads/\\\"quoted\\\"\"\n"
      << "XDG_DOCUMENTS_DIR=\"relative/ignored\"\n"
      << "XDG_DESKTOP_DIRX=\"/not/this\"\n";
  // Localized names from a user-dirs file do not count: the scans' own roots
  // are these three names below home.
  EXPECT_EQ(linux_platform->standard_dir(StandardDir::desktop), home() + "/Desktop");
  EXPECT_EQ(linux_platform->standard_dir(StandardDir::download), home() + "/Downloads");
  EXPECT_EQ(linux_platform->standard_dir(StandardDir::document), home() + "/Documents");
}

TEST_F(Desk, LinuxRevealAsksTheFileManagerOrOpensTheFolder) {
  auto linux_platform = make_linux_platform("app.example.x");
  const std::string a = item("a b#'.txt");
  const std::string uri = file_uri(a);
  stand_in("gdbus");
  stand_in("xdg-open");
  const std::string show =
      "gdbus|call|--session|--timeout|10|--dest|org.freedesktop.FileManager1|--object-path|"
      "/org/freedesktop/FileManager1|--method|org.freedesktop.FileManager1.ShowItems|['" +
      uri + "']|''\n";
  linux_platform->reveal_items({a});
  EXPECT_EQ(calls(1), show);

  // No file manager answers on the bus: the folder holding the item opens.
  fs::remove(log_);
  stand_in("gdbus", 1);
  linux_platform->reveal_items({a});
  EXPECT_EQ(calls(2), show + "xdg-open|" + home() + "\n");

  fs::remove(log_);
  linux_platform->open_url("mailto:help@example.com");
  EXPECT_EQ(calls(1), "xdg-open|mailto:help@example.com\n");
}

TEST_F(Desk, LinuxSignInTakesTheFirstUsualTerminalOrTellsTheCommand) {
  // Only the stand-ins are on PATH, so no terminal of this machine answers.
  ScopedEnv only("PATH", (root_ / "bin").string());
  auto linux_platform = make_linux_platform("app.example.x");
  EXPECT_EQ(failure_of([&] { linux_platform->open_sign_in(Provider::codex); }),
            "No terminal program was found. To sign in, run this in a terminal: codex login");
  EXPECT_FALSE(fs::exists(log_));

  // Each terminal added ahead of those already there is the one that runs:
  // the order holds, and each gets the command as words after its own option.
  const std::pair<const char*, const char*> from_last[] = {
      {"xterm", "xterm|-e|codex|login"},
      {"foot", "foot|codex|login"},
      {"alacritty", "alacritty|-e|codex|login"},
      {"kitty", "kitty|codex|login"},
      {"mate-terminal", "mate-terminal|-x|codex|login"},
      {"xfce4-terminal", "xfce4-terminal|-x|codex|login"},
      {"konsole", "konsole|-e|codex|login"},
      {"gnome-terminal", "gnome-terminal|--|codex|login"},
      {"x-terminal-emulator", "x-terminal-emulator|-e|codex|login"},
  };
  std::string expected;
  for (const auto& [program, line] : from_last) {
    stand_in(program);
    linux_platform->open_sign_in(Provider::codex);
    expected += std::string(line) + "\n";
    EXPECT_EQ(calls(static_cast<size_t>(std::count(expected.begin(), expected.end(), '\n'))), expected) << program;
  }
}

TEST_F(Desk, RevealRefusesWhatItCannotShow) {
  for (auto& p : {make_mac_platform("x"), make_linux_platform("x")}) {
    EXPECT_EQ(failure_of([&] { p->reveal_items({}); }), "no item to show");
    EXPECT_EQ(failure_of([&] { p->reveal_items({"relative/x"}); }), "the path relative/x is not absolute");
    EXPECT_EQ(failure_of([&] { p->reveal_items({home() + "/missing"}); }), "No such file or directory (os error 2)");
  }
  EXPECT_EQ(read_file(log_), "");
}

TEST(FileUri, EncodesEverythingButUnreservedCharacters) {
  EXPECT_EQ(file_uri("/home/meg/a-b_c.d~e"), "file:///home/meg/a-b_c.d~e");
  EXPECT_EQ(file_uri("/x y/'q'\"#%?"), "file:///x%20y/%27q%27%22%23%25%3F");
  EXPECT_EQ(file_uri("/caf\xc3\xa9\xff"), "file:///caf%C3%A9%FF");
}
