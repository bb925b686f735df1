// sweepkin-invoke: the back end driven through standard input and output, one
// request per line: {"id":1,"cmd":"scan_progress","args":{"since":0}}. Answers are
// {"id":1,"ok":<value>} or {"id":1,"err":"<text>"}; events {"event":"…","payload":…}.
// Async answers are printed when they finish; it exits once input has ended and
// every call has been answered.
//
// For tests and benchmarks of the commands that work on a scan's results, the
// environment variable SWEEPKIN_INVOKE_STATE may name a JSON file that seeds the
// shared state as a finished scan would: {"scan_root": "/home/me", "roots":
// ["/home/me/Desktop"], "delete_groups": [{"id": "cache", "items": ["/home/me/x"]}]}.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <mutex>
#include <string>

#include "core/base/process.hpp"
#include "core/base/tuned_start.hpp"
#include "src/backend.hpp"
#include "tools/invoke_request.hpp"

namespace {

class Output final : public sk::EventSink {
 public:
  void line(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  void emit(const std::string& event, const std::string& payload_json) override {
    line("{\"event\":" + sk::to_text(sk::json::string(event)) + ",\"payload\":" + payload_json + "}");
  }

 private:
  std::mutex mutex_;
};

std::string answer_line(const sk::json::value& id, const sk::CallResult& a) {
  std::string out = "{\"id\":" + sk::to_text(id);
  if (a.ok) {
    // An analysis answers megabytes: copied once.
    out.reserve(out.size() + a.text.size() + 8);
    out.append(",\"ok\":").append(a.text).push_back('}');
  } else
    out += ",\"err\":" + sk::to_text(sk::json::string(a.text)) + "}";
  return out;
}

// Seeds the state from the file SWEEPKIN_INVOKE_STATE names; false when it cannot be read.
bool seed_state(sk::AppState& state) {
  const char* file = std::getenv("SWEEPKIN_INVOKE_STATE");
  if (file == nullptr || *file == '\0') return true;
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  boost::system::error_code ec;
  const sk::json::value v = sk::json::parse(text.str(), ec);
  if (!in || ec || !v.is_object()) return false;
  const auto& o = v.get_object();
  try {
    std::vector<std::string> roots;
    if (const auto* r = o.if_contains("roots"))
      for (const auto& p : r->as_array()) roots.emplace_back(p.as_string());
    std::vector<sk::DeleteGroup> groups;
    if (const auto* g = o.if_contains("delete_groups")) {
      for (const auto& gv : g->as_array()) {
        sk::DeleteGroup group;
        group.id = std::string(gv.at("id").as_string());
        for (const auto& item : gv.at("items").as_array()) {
          sk::DeleteItem d;
          d.path = std::string(item.as_string());
          d.group = group.id;
          group.items.push_back(std::move(d));
        }
        group.count = group.items.size();
        groups.push_back(std::move(group));
      }
    }
    state.delete_groups.set(std::move(groups));
    if (const auto* root = o.if_contains("scan_root")) state.scan_root.set(std::string(root->as_string()));
    state.roots.set(std::move(roots));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  sk::start_with_tuned_allocator(argc, argv);
  sk::ignore_sigpipe();
  // Stopped while a tool runs: the tool goes too.
  sk::end_groups_on_termination_signals();
  Output out;
  std::mutex mutex;
  std::condition_variable all_done;
  size_t outstanding = 0;
  {
    sk::Backend backend(out);
    if (!seed_state(backend.state())) {
      std::fputs("sweepkin-invoke: SWEEPKIN_INVOKE_STATE does not name a readable state file\n", stderr);
      return 2;
    }
    std::string text;
    while (std::getline(std::cin, text)) {
      auto read = sk::invoke::read_request_line(text);
      if (std::holds_alternative<std::monostate>(read)) continue;
      if (const auto* refusal = std::get_if<sk::invoke::Refusal>(&read)) {
        out.line(answer_line(refusal->id, sk::CallResult::error(refusal->text)));
        continue;
      }
      sk::invoke::Request& request = std::get<sk::invoke::Request>(read);
      const sk::json::value id = request.id;
      sk::Call call;
      call.name = std::move(request.cmd);
      call.window = "main";
      call.args = std::move(request.args);
      {
        std::lock_guard lock(mutex);
        ++outstanding;
      }
      call.resolve = [&, id](sk::CallResult a) {
        out.line(answer_line(id, a));
        std::lock_guard lock(mutex);
        --outstanding;
        all_done.notify_all();
      };
      sk::Resolver fallback = call.resolve;
      const std::string name = call.name;
      if (!backend.dispatcher().dispatch(std::move(call)))
        fallback(sk::CallResult::error(sk::Dispatcher::not_found_text(name)));
    }
    std::unique_lock lock(mutex);
    all_done.wait(lock, [&] { return outstanding == 0; });
  }
  return 0;
}
