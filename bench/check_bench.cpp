// The check of a named organize style, timed through the headless driver as the
// window asks it, beside a floor that lstats every source, destination and
// destination folder of the style's moves once.
//   sweepkin-bench-check HOME RUNS STYLE -- DRIVER [ARGS...]
// HOME must be the process's HOME (and the driver's). The driver is started
// once and asked `analyze_system`; then `check_plan` of the style alone is sent
// RUNS times, each answer timed from the request's line to the answer's line,
// each followed by one run of the floor, so load that comes and goes weighs on
// both alike. The style's moves for the floor come from an analysis of the
// same home in this process. Prints one line:
//   check_ms C floor_ms F ratio R ops N moves M findings K
// with the medians of both and their ratio.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <unordered_set>
#include <vector>

#include "src/backend.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace json = sk::json;

struct NoEvents final : sk::EventSink {
  void emit(const std::string&, const std::string&) override {}
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "sweepkin-bench-check: %s\n", what.c_str());
  std::exit(1);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The driver as a child with its standard input and output on pipes.
class Driver {
 public:
  explicit Driver(char** argv) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) fail("cannot make pipes");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execvp(argv[0], argv);
      _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~Driver() {
    std::fclose(to_);
    std::fclose(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // Sends a request and gives its answer's line, events skipped.
  std::string ask(int id, const std::string& cmd, const json::value& args) {
    const std::string line = json::serialize(json::object{{"id", id}, {"cmd", cmd}, {"args", args}}) + "\n";
    if (std::fwrite(line.data(), 1, line.size(), to_) != line.size() || std::fflush(to_) != 0)
      fail("the driver does not take requests");
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    for (;;) {
      std::string got = read_line();
      if (got.compare(0, prefix.size(), prefix) == 0) return got;
    }
  }

 private:
  std::string read_line() {
    std::string line;
    char buf[1 << 16];
    for (;;) {
      if (std::fgets(buf, sizeof buf, from_) == nullptr) fail("the driver ended: " + line.substr(0, 300));
      line += buf;
      if (!line.empty() && line.back() == '\n') return line;
    }
  }
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

json::value ok_of(const std::string& line, const char* step) {
  const json::value v = json::parse(line);
  const json::object& o = v.as_object();
  if (!o.contains("ok")) fail(std::string(step) + ": " + line.substr(0, 300));
  return o.at("ok");
}

// One lstat of each path: the least a check of these moves asks of the disk.
double floor_run(const std::vector<std::string>& paths) {
  const auto start = Clock::now();
  struct stat st {};
  size_t found = 0;
  for (const auto& p : paths) found += ::lstat(p.c_str(), &st) == 0;
  if (found == 0) fail("the floor found nothing");
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || std::strcmp(argv[4], "--") != 0) {
    std::fprintf(stderr, "usage: sweepkin-bench-check HOME RUNS STYLE -- DRIVER [ARGS...]\n");
    return 2;
  }
  const std::string home = argv[1];
  const int runs = std::max(1, std::atoi(argv[2]));
  const std::string style = argv[3];
  const char* env_home = std::getenv("HOME");
  if (env_home == nullptr || home != env_home) fail("HOME must be the home given");

  // The style's moves, from an analysis of the same home here.
  std::vector<std::string> paths;
  size_t moves = 0;
  {
    NoEvents events;
    sk::Backend backend(events);
    auto promise = std::make_shared<std::promise<sk::CallResult>>();
    auto answer = promise->get_future();
    sk::Call c;
    c.name = "analyze_system";
    c.args = json::object{{"cached", false}};
    c.window = "main";
    c.resolve = [promise](sk::CallResult r) { promise->set_value(std::move(r)); };
    if (!backend.dispatcher().dispatch(std::move(c))) fail("analyze_system is not handled");
    const sk::CallResult r = answer.get();
    if (!r.ok) fail("analyze_system: " + r.text);
    std::unordered_set<std::string> folders;
    for (const auto& s : backend.state().styles.get()->styles) {
      if (s.id != style) continue;
      for (const auto& m : sk::style_plan(s)) {
        paths.push_back(m.from);
        paths.push_back(m.to);
        const std::string folder = m.to.substr(0, m.to.rfind('/'));
        if (folders.insert(folder).second) paths.push_back(folder);
        ++moves;
      }
    }
    if (moves == 0) fail("the style " + style + " has no moves");
  }

  Driver driver(argv + 5);
  const json::value analysis =
      ok_of(driver.ask(1, "analyze_system", json::object{{"cached", false}}), "analyze_system");
  const json::value id = analysis.as_object().at("analysis_id");
  const json::value request = json::object{{"moves", json::array{}},
                                           {"removes", json::array{}},
                                           {"restGroups", json::array{}},
                                           {"style", style},
                                           {"analysisId", id}};
  std::vector<double> check_ms, floor_ms;
  uint64_t ops = 0;
  size_t findings = 0;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    const std::string line = driver.ask(2 + r, "check_plan", request);
    check_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    const json::value c = ok_of(line, "check_plan");
    ops = c.at("ops").to_number<uint64_t>();
    findings = c.at("checks").as_array().size();
    floor_ms.push_back(floor_run(paths));
  }
  const double check = median(check_ms), floor = median(floor_ms);
  std::printf("check_ms %.1f floor_ms %.1f ratio %.2f ops %llu moves %zu findings %zu\n", check, floor, check / floor,
              static_cast<unsigned long long>(ops), moves, findings);
  return 0;
}
