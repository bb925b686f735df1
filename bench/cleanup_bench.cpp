// The clean-up road of a home, timed through the command router as the window
// calls it: the scan and analysis of the home (the size of its reply), the plan
// check of the whole plan and of half of it (wall time, and the process's CPU
// time on all its threads, which a loaded machine sways far less), carrying
// the plan out and putting it back; and a floor for the last two: the same
// renames with the journal's own entries, each synced (a folder made, and each
// move's begin and done), and nothing else.
//   sweepkin-bench-cleanup HOME RUNS [--check-only]
// With --check-only the plan is checked and nothing is carried out: the home is
// left as it is, so the check alone can be timed, counted or profiled.
// HOME must be the process's HOME; the plan is the "By type" style's moves with
// every duplicate copy and junk file removed. Prints one "cleanup …" line of
// figures; exits 1 when a step fails or the home does not come back whole.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "src/backend.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace json = sk::json;

struct NoEvents final : sk::EventSink {
  void emit(const std::string&, const std::string&) override {}
};

struct Timed {
  sk::CallResult result;
  double ms = 0;
};

Timed call(sk::Dispatcher& d, const std::string& name, json::value args) {
  auto promise = std::make_shared<std::promise<sk::CallResult>>();
  auto answer = promise->get_future();
  sk::Call c;
  c.name = name;
  c.args = std::move(args);
  c.window = "main";
  c.resolve = [promise](sk::CallResult r) { promise->set_value(std::move(r)); };
  const auto start = Clock::now();
  if (!d.dispatch(std::move(c))) return {sk::CallResult::error(name + " is not handled"), 0};
  Timed t{answer.get(), 0};
  t.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return t;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "sweepkin-bench-cleanup: %s\n", what.c_str());
  std::exit(1);
}

json::value answer_of(const Timed& t, const char* step) {
  if (!t.result.ok) fail(std::string(step) + ": " + t.result.text);
  return json::parse(t.result.text);
}

// The CPU time this process has used, on all its threads.
double cpu_ms() {
  struct rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The request of a plan: the moves, the listed removals of the given items, and
// each group's rest.
json::value request_of(const json::array& moves, const std::vector<std::string>& removes) {
  json::array r;
  for (const std::string& p : removes) r.emplace_back(p);
  return json::object{{"moves", moves}, {"removes", std::move(r)}, {"restGroups", json::array{"duplicate", "junk"}}};
}

// The groups' items as the state holds them, cut to the first `keep` of each,
// and the listed (first 200) among them, as the page would tick them.
std::vector<std::string> cut_groups(sk::AppState& state, const std::vector<sk::DeleteGroup>& all, double share) {
  std::vector<sk::DeleteGroup> cut = all;
  std::vector<std::string> listed;
  for (sk::DeleteGroup& g : cut) {
    g.items.resize(static_cast<size_t>(static_cast<double>(g.items.size()) * share));
    g.count = g.items.size();
    if (g.id != "duplicate" && g.id != "junk") continue;
    for (size_t i = 0; i < g.items.size() && i < 200; ++i) listed.push_back(g.items[i].path);
  }
  state.delete_groups.set(std::move(cut));
  return listed;
}

// Renames as carrying out would, with one line written and synced to a journal
// before each: the least any write-ahead clean-up of these operations can cost.
double floor_run(const std::string& journal, const std::vector<std::pair<std::string, std::string>>& ops) {
  const auto start = Clock::now();
  const int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot open the floor's journal " + journal);
  std::set<std::string> made;
  const auto entry = [&](const std::string& line) {
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fsync(fd) != 0)
      fail("cannot write the floor's journal");
  };
  for (const auto& [from, to] : ops) {
    const std::string parent = to.substr(0, to.rfind('/'));
    if (made.insert(parent).second) {
      for (size_t slash = parent.find('/', 1); slash != std::string::npos; slash = parent.find('/', slash + 1))
        ::mkdir(parent.substr(0, slash).c_str(), 0755);
      ::mkdir(parent.c_str(), 0755);
      entry("{\"step\":\"mkdir\",\"path\":\"" + parent + "\"}\n");
    }
    entry("{\"step\":\"begin\",\"from\":\"" + from + "\",\"to\":\"" + to + "\"}\n");
    if (::rename(from.c_str(), to.c_str()) != 0) fail("the floor cannot move " + from);
    entry("{\"step\":\"done\"}\n");
  }
  ::close(fd);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: sweepkin-bench-cleanup HOME RUNS [--check-only]\n");
    return 2;
  }
  const std::string home = argv[1];
  const int runs = std::max(1, std::atoi(argv[2]));
  const bool check_only = argc > 3 && std::string(argv[3]) == "--check-only";
  const char* env_home = std::getenv("HOME");
  if (env_home == nullptr || home != env_home) fail("HOME must be the home given");

  NoEvents events;
  sk::Backend backend(events);
  sk::Dispatcher& d = backend.dispatcher();

  const Timed scan = call(d, "analyze_system", json::object{{"cached", false}});
  const json::value analysis = answer_of(scan, "analyze_system");
  // The moves as the state holds them, since the reply packs them.
  json::array moves;
  for (const auto& s : backend.state().styles.get()->styles)
    if (s.id == "type")
      for (const auto& m : sk::style_plan(s)) moves.push_back(json::object{{"from", m.from}, {"to", m.to}});
  const std::vector<sk::DeleteGroup> groups = backend.state().delete_groups.get();
  size_t removals = 0;
  for (const auto& g : groups)
    if (g.id == "duplicate" || g.id == "junk") removals += g.items.size();

  // The check of the whole plan and of half of it (half the moves, half of each group).
  const auto check = [&](double share) {
    const std::vector<std::string> listed = cut_groups(backend.state(), groups, share);
    json::array some(moves.begin(), moves.begin() + static_cast<std::ptrdiff_t>(moves.size() * share));
    const json::value request = request_of(some, listed);
    std::vector<double> ms, cpu;
    uint64_t ops = 0;
    for (int r = 0; r < runs; ++r) {
      const double cpu_start = cpu_ms();
      const Timed t = call(d, "check_plan", request);
      cpu.push_back(cpu_ms() - cpu_start);
      ops = answer_of(t, "check_plan").at("ops").to_number<uint64_t>();
      ms.push_back(t.ms);
    }
    return std::make_tuple(median(ms), ops, median(cpu));
  };
  const auto [half_ms, half_ops, half_cpu_ms] = check(0.5);
  const auto [whole_ms, whole_ops, whole_cpu_ms] = check(1.0);
  if (check_only) {
    std::printf(
        "cleanup moves %zu removals %zu check_ops %llu half_ops %llu check_ms %.1f half_ms %.1f "
        "check_cpu_ms %.1f half_cpu_ms %.1f\n",
        moves.size(), removals, static_cast<unsigned long long>(whole_ops), static_cast<unsigned long long>(half_ops),
        whole_ms, half_ms, whole_cpu_ms, half_cpu_ms);
    return 0;
  }

  // The floor: the same renames, forward and back, each between its synced begin and done.
  std::vector<std::pair<std::string, std::string>> forward;
  for (const auto& m : moves)
    forward.emplace_back(std::string(m.at("from").as_string()), std::string(m.at("to").as_string()));
  const std::string holding = home + "/floor holding";
  for (const auto& g : groups)
    if (g.id == "duplicate" || g.id == "junk")
      for (const auto& item : g.items) forward.emplace_back(item.path, holding + item.path.substr(home.size()));
  std::vector<std::pair<std::string, std::string>> backward;
  for (auto it = forward.rbegin(); it != forward.rend(); ++it) backward.emplace_back(it->second, it->first);
  const std::string journal = home + "/../floor-journal.jsonl";

  // Carrying the whole plan out and putting it back, then the floor's run of
  // the same, as often as asked. Each run of ours is followed by one of the
  // floor's, so a machine whose syncs slow down or speed up while the runs go
  // on weighs on both alike.
  const json::value request = request_of(moves, cut_groups(backend.state(), groups, 1.0));
  std::vector<double> try_ms, back_ms, floor_ms, floor_back_ms;
  size_t skipped = 0, errors = 0;
  for (int r = 0; r < runs; ++r) {
    const Timed t = call(d, "try_plan", request);
    const json::value outcome = answer_of(t, "try_plan");
    skipped = outcome.at("skipped").as_array().size();
    errors = outcome.at("errors").as_array().size();
    try_ms.push_back(t.ms);
    const Timed b = call(d, "put_back_session", json::object{});
    const json::value back = answer_of(b, "put_back_session");
    if (back.at("not_back") != json::value(0) || back.at("finished") != json::value(true))
      fail("put back left items behind: " + b.result.text);
    back_ms.push_back(b.ms);
    floor_ms.push_back(floor_run(journal, forward));
    floor_back_ms.push_back(floor_run(journal, backward));
  }
  ::unlink(journal.c_str());
  std::error_code ignored;
  std::filesystem::remove_all(holding, ignored);  // only the floor's emptied folders are left there

  std::printf(
      "cleanup reply_bytes %zu moves %zu removals %zu check_ops %llu half_ops %llu check_ms %.1f half_ms %.1f "
      "check_cpu_ms %.1f half_cpu_ms %.1f try_ms %.1f put_back_ms %.1f floor_ms %.1f floor_back_ms %.1f skipped %zu "
      "errors %zu\n",
      scan.result.text.size(), moves.size(), removals, static_cast<unsigned long long>(whole_ops),
      static_cast<unsigned long long>(half_ops), whole_ms, half_ms, whole_cpu_ms, half_cpu_ms, median(try_ms),
      median(back_ms), median(floor_ms), median(floor_back_ms), skipped, errors);
  return 0;
}
