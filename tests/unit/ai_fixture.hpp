#pragma once
// A test folder with stand-in AI tools on PATH, its own HOME and TMPDIR (no
// XDG_CACHE_HOME or XDG_RUNTIME_DIR of the runner's), and
// readers for what the stand-ins logged. It lies where every folder above it
// is closed to other users (private_temp_base), as the tools' folders must.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/env.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::testing {

namespace fs = std::filesystem;

// The local tool's label says whose machine it runs on.
inline const char* const kOllamaLabel = this_system().ollama_label;

// A golden file of the tests, exact bytes.
inline std::string golden(const std::string& name) {
  const fs::path path = fs::path(SWEEPKIN_GOLDEN_DIR) / name;
  if (!fs::exists(path)) throw std::runtime_error("missing golden file " + path.string());
  return read_file(path);
}

// A scenario value with its bytes escaped for the stand-in's rule lines.
inline std::string esc(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\0') {
      out += "\\0";
    } else if (c < 0x20 || c == 0x7f || c >= 0x80) {
      // Bytes at or above 0x80 are escaped too, so invalid UTF-8 survives the file.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// One logged run of a stand-in.
struct ToolCall {
  std::string name;
  std::vector<std::string> args;
  std::string cwd;
  std::string cwd_mode;                    // octal, as "700"
  std::vector<std::string> cwd_entries;    // what the working folder held at the start
  std::vector<std::string> above;          // settings files it could read above that folder
  std::optional<std::string> stdin_bytes;  // absent when it never read
  int peers = 0;
};

class ToolFolder {
 public:
  ToolFolder() {
    for (const char* d : {"bin", "bin/calls", "bin/running", "home", "tmp"}) fs::create_directory(root_ / d);
    path_.set(bin().string());
    home_.set(home().string());
    tmpdir_.set(tmp().string());
  }
  ToolFolder(const ToolFolder&) = delete;
  ToolFolder& operator=(const ToolFolder&) = delete;

  fs::path root() const { return root_; }
  fs::path bin() const { return root_ / "bin"; }
  fs::path home() const { return root_ / "home"; }
  fs::path tmp() const { return root_ / "tmp"; }

  // The stand-in under these names in bin/ (or in `where`).
  void install(std::initializer_list<const char*> names) {
    for (const char* n : names) install_at(bin(), n);
  }
  static void install_at(const fs::path& where, const std::string& name) {
    fs::create_directories(where);
    fs::create_symlink(SWEEPKIN_STANDIN_PATH, where / name);
  }

  void scenario(const std::string& rules) { write_file(bin() / "scenario", rules); }

  std::vector<ToolCall> calls() const {
    std::map<int, ToolCall> by_pid;
    for (const auto& e : fs::directory_iterator(bin() / "calls")) {
      const std::string file = e.path().filename().string();
      const size_t dot = file.find('.');
      const int pid = std::stoi(file.substr(0, dot));
      const std::string kind = file.substr(dot + 1);
      ToolCall& c = by_pid[pid];
      const std::string data = read_file(e.path());
      if (kind == "name") {
        c.name = data;
      } else if (kind == "cwd") {
        c.cwd = data;
      } else if (kind == "cwdmode") {
        c.cwd_mode = data;
      } else if (kind == "cwdlist") {
        std::istringstream names(data);
        for (std::string n; std::getline(names, n);) c.cwd_entries.push_back(n);
      } else if (kind == "above") {
        std::istringstream paths(data);
        for (std::string n; std::getline(paths, n);) c.above.push_back(n);
      } else if (kind == "stdin") {
        c.stdin_bytes = data;
      } else if (kind == "peers") {
        // A stand-in still running may have opened the file and not yet written it.
        if (!data.empty()) c.peers = std::stoi(data);
      } else if (kind == "args") {
        size_t start = 0;
        while (start < data.size()) {
          const size_t end = data.find('\0', start);
          c.args.push_back(data.substr(start, end - start));
          start = end + 1;
        }
      }
    }
    std::vector<ToolCall> out;
    for (auto& [pid, c] : by_pid) out.push_back(std::move(c));
    return out;
  }
  std::vector<ToolCall> calls_of(const std::string& name) const {
    std::vector<ToolCall> all = calls();
    std::erase_if(all, [&](const ToolCall& c) { return c.name != name; });
    return all;
  }
  void forget_calls() const {
    for (const auto& e : fs::directory_iterator(bin() / "calls")) fs::remove(e.path());
  }

  // Waits until `count` stand-ins have started and noted how many ran with
  // them; the limit only catches fewer ever starting. False when they never did.
  bool await_started(size_t count) const {
    return await_until([&] {
      // Only the .peers files: the others may be half-written yet.
      size_t noted = 0;
      for (const auto& e : fs::directory_iterator(bin() / "calls"))
        if (e.path().extension() == ".peers" && !read_file(e.path()).empty()) ++noted;
      return noted >= count;
    });
  }

  // Waits until every stand-in started has ended, so that no late line of its
  // log lands after the calls are forgotten; false when one never did.
  bool await_ended() const {
    return await_until([&] { return fs::is_empty(bin() / "running"); });
  }

  // True once `done` holds; false when it still does not after two minutes.
  template <typename Done>
  static bool await_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Waits for a stand-in started without waiting (sign-in) to have logged; the
  // limit only catches a stand-in that never starts.
  std::vector<ToolCall> await_calls_of(const std::string& name, size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      std::vector<ToolCall> got = calls_of(name);
      if ((got.size() >= count && complete(got)) || std::chrono::steady_clock::now() > deadline) return got;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  static bool complete(const std::vector<ToolCall>& calls) {
    for (const auto& c : calls)
      if (c.cwd.empty()) return false;
    return true;
  }

  // The tools' folders are made only where every folder above is private.
  TempDir dir_{private_temp_base()};
  fs::path root_ = dir_.path();
  ScopedEnv path_{"PATH", std::nullopt};
  ScopedEnv home_{"HOME", std::nullopt};
  ScopedEnv tmpdir_{"TMPDIR", std::nullopt};
  // The runs' folders go below the home above unless a test names another
  // place: the runner's own may be shared, or its real one.
  ScopedEnv cache_{"XDG_CACHE_HOME", std::nullopt};
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", std::nullopt};
};

}  // namespace sk::testing
