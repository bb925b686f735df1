// A stand-in for the command-line AI tools (and osascript, and a terminal
// emulator) in tests. Installed under a tool's name in a test folder, it logs
// each call into calls/ beside itself and answers by the first matching rule
// of the file "scenario" there.
//
// Rules are separated by lines "---"; each line of a rule is a key, a blank
// and a value, in which \n \r \t \0 \\ and \xHH stand for their bytes:
//   tool NAME        only when started under this name
//   args A B         only when the arguments, joined by blanks, are these
//   starts TEXT      only when standard input starts with TEXT
//   contains TEXT    only when standard input holds TEXT (may repeat)
//   env NAME=VALUE   only when its environment holds NAME with this value
//   echo out|err|both   copy standard input there while reading it
//   no-read 1        never read standard input
//   sleep-ms N       wait before answering
//   wait-file NAME   wait before answering until the file NAME lies beside it
//   hang 1           never answer: wait until killed
//   grandchild 1     first start a child of its own that holds standard output
//                    and error and sleeps until killed; it writes its pid to
//                    calls/<pid>.grandchild
//   out TEXT         append to standard output (may repeat)
//   err TEXT         append to standard error (may repeat)
//   exit N           exit status (default 0)
// Per call it writes calls/<pid>.name, .args (each argument ended by a NUL),
// .cwd, .cwdmode (that folder's permission bits, in octal), .cwdlist (what
// that folder holds, one name a line), .above (the settings and instruction
// files it could read in the folders above that one, as the real tools look
// for them, one path a line), .pgid (its process group), .stdin (what it read)
// and .peers (how many stand-ins were running when it started, itself
// included).
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Rule {
  std::string tool;
  bool has_args = false;
  std::string args;
  std::vector<std::string> starts, contains, env;
  std::string echo;
  bool no_read = false;
  int sleep_ms = 0;
  std::string wait_file;
  bool hang = false;
  bool grandchild = false;
  std::string out, err;
  int exit_code = 0;
  bool needs_input() const { return !starts.empty() || !contains.empty(); }
};

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    switch (c) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '0': out += '\0'; break;
      case '\\': out += '\\'; break;
      case 'x':
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      default: out += '\\'; out += c;
    }
  }
  return out;
}

std::vector<Rule> load_rules(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<Rule> rules(1);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "---") {
      rules.emplace_back();
      continue;
    }
    if (line.empty()) continue;
    const size_t blank = line.find(' ');
    const std::string key = line.substr(0, blank);
    const std::string value = blank == std::string::npos ? "" : unescape(line.substr(blank + 1));
    Rule& r = rules.back();
    if (key == "tool")
      r.tool = value;
    else if (key == "args")
      r.has_args = true, r.args = value;
    else if (key == "starts")
      r.starts.push_back(value);
    else if (key == "contains")
      r.contains.push_back(value);
    else if (key == "env")
      r.env.push_back(value);
    else if (key == "grandchild")
      r.grandchild = value == "1";
    else if (key == "echo")
      r.echo = value;
    else if (key == "no-read")
      r.no_read = value == "1";
    else if (key == "sleep-ms")
      r.sleep_ms = std::stoi(value);
    else if (key == "wait-file")
      r.wait_file = value;
    else if (key == "hang")
      r.hang = value == "1";
    else if (key == "out")
      r.out += value;
    else if (key == "err")
      r.err += value;
    else if (key == "exit")
      r.exit_code = std::stoi(value);
  }
  return rules;
}

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void write_file(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

// Reads standard input to its end, copying each piece to `echo_fds` as it comes.
std::string read_input(const std::vector<int>& echo_fds) {
  std::string all;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
    for (int fd : echo_fds) write_all(fd, buf, static_cast<size_t>(n));
  }
  return all;
}

// Every name in the folder but "." and "..", sorted, one a line.
std::string list_entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += n + "\n";
  return out;
}

size_t count_entries(const std::string& dir) {
  size_t n = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = argv[0];
  const size_t slash = self.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
  const std::string name = slash == std::string::npos ? self : self.substr(slash + 1);
  const std::string pid = std::to_string(::getpid());
  const std::string log = dir + "/calls/" + pid;

  const std::string running = dir + "/running/" + pid;
  write_file(running, "");
  write_file(log + ".peers", std::to_string(count_entries(dir + "/running")));

  std::string joined, args_log;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) joined += ' ';
    joined += argv[i];
    args_log += argv[i];
    args_log += '\0';
  }
  write_file(log + ".name", name);
  write_file(log + ".args", args_log);
  char cwd_buf[4096];
  const std::string cwd = ::getcwd(cwd_buf, sizeof cwd_buf) ? cwd_buf : "?";
  struct stat here;
  if (::stat(".", &here) == 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(here.st_mode & 07777));
    write_file(log + ".cwdmode", mode);
  }
  write_file(log + ".cwdlist", list_entries("."));
  std::string above;
  for (std::string folder = cwd; folder.size() > 1;) {
    folder = folder.substr(0, std::max<size_t>(folder.rfind('/'), 1));
    for (const char* file : {".env", "CLAUDE.md", "GEMINI.md", "AGENTS.md"}) {
      const std::string path = (folder == "/" ? "" : folder) + "/" + file;
      if (std::ifstream(path).is_open()) above += path + "\n";
    }
  }
  write_file(log + ".above", above);
  // Last of what a test reads of the folder: a test waits for this file to
  // take the call as logged whole.
  write_file(log + ".cwd", cwd);
  write_file(log + ".pgid", std::to_string(::getpgrp()));

  std::string input;
  bool read_done = false;
  const Rule* chosen = nullptr;
  const std::vector<Rule> rules = load_rules(dir + "/scenario");
  for (const Rule& r : rules) {
    if (!r.tool.empty() && r.tool != name) continue;
    if (r.has_args && r.args != joined) continue;
    bool env_ok = true;
    for (const auto& e : r.env) {
      const size_t eq = e.find('=');
      const char* v = std::getenv(e.substr(0, eq).c_str());
      env_ok = env_ok && v != nullptr && eq != std::string::npos && e.substr(eq + 1) == v;
    }
    if (!env_ok) continue;
    if (r.needs_input()) {
      if (!read_done) input = read_input({}), read_done = true;
      bool ok = true;
      for (const auto& s : r.starts) ok = ok && input.compare(0, s.size(), s) == 0;
      for (const auto& s : r.contains) ok = ok && input.find(s) != std::string::npos;
      if (!ok) continue;
    }
    chosen = &r;
    break;
  }
  int code = 97;
  if (chosen == nullptr) {
    if (!read_done) input = read_input({}), read_done = true;
    const std::string text = "stand-in: no rule matches\n";
    write_all(2, text.data(), text.size());
  } else {
    if (!read_done && !chosen->no_read) {
      std::vector<int> echo;
      if (chosen->echo == "out" || chosen->echo == "both") echo.push_back(1);
      if (chosen->echo == "err" || chosen->echo == "both") echo.push_back(2);
      input = read_input(echo);
      read_done = true;
    }
    // What it read is logged before it waits, so a test can see what a held
    // call was sent.
    if (read_done) write_file(log + ".stdin", input);
    // Like a tool's wrapper that starts the real program: it keeps the pipes
    // open however its parent ends.
    if (chosen->grandchild) {
      const pid_t child = ::fork();
      if (child == 0) {
        write_file(log + ".grandchild.part", std::to_string(::getpid()));
        ::rename((log + ".grandchild.part").c_str(), (log + ".grandchild").c_str());
        for (;;) ::pause();
      }
    }
    if (chosen->sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(chosen->sleep_ms));
    // Held until the test lets it go, however long that takes.
    while (chosen->hang) ::pause();
    if (!chosen->wait_file.empty())
      while (::access((dir + "/" + chosen->wait_file).c_str(), F_OK) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    write_all(1, chosen->out.data(), chosen->out.size());
    write_all(2, chosen->err.data(), chosen->err.size());
    code = chosen->exit_code;
  }
  if (read_done && chosen == nullptr) write_file(log + ".stdin", input);
  ::unlink(running.c_str());
  return code;
}
