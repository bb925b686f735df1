// sweepkin-invoke: the back end driven through standard input and output, one
// request per line: {"id":1,"cmd":"scan_progress","args":{"since":0}}. A request may
// give "bytes" (a text) in place of "args" to send a raw byte payload. Answers are
// {"id":1,"ok":<value>} or {"id":1,"err":"<text>"}; events {"event":"…","payload":…}.
// Async answers are printed when they finish; it exits once input has ended and
// every call has been answered.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "core/base/process.hpp"
#include "src/backend.hpp"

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

std::string answer_line(const sk::json::value& id, const sk::Answer& a) {
  std::string out = "{\"id\":" + sk::to_text(id);
  if (a.ok)
    out += ",\"ok\":" + a.text + "}";
  else
    out += ",\"err\":" + sk::to_text(sk::json::string(a.text)) + "}";
  return out;
}

}  // namespace

int main() {
  sk::ignore_sigpipe();
  Output out;
  std::mutex mutex;
  std::condition_variable all_done;
  size_t outstanding = 0;
  {
    sk::Backend backend(out);
    std::string text;
    while (std::getline(std::cin, text)) {
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      boost::system::error_code ec;
      sk::json::value request = sk::json::parse(text, ec);
      if (ec || !request.is_object()) {
        out.line(answer_line(nullptr, sk::Answer::error("invalid request: " + (ec ? ec.message() : "not an object"))));
        continue;
      }
      const auto& obj = request.get_object();
      sk::json::value id = obj.contains("id") ? obj.at("id") : sk::json::value(nullptr);
      const auto* cmd = obj.if_contains("cmd");
      if (cmd == nullptr || !cmd->is_string()) {
        out.line(answer_line(id, sk::Answer::error("invalid request: \"cmd\" must be a string")));
        continue;
      }
      sk::Call call;
      call.name = std::string(cmd->get_string());
      call.window = "main";
      if (const auto* bytes = obj.if_contains("bytes")) {
        call.bytes_payload = true;
        (void)bytes;
      } else if (const auto* args = obj.if_contains("args")) {
        call.args = *args;
      } else {
        call.args = sk::json::object();
      }
      {
        std::lock_guard lock(mutex);
        ++outstanding;
      }
      call.resolve = [&, id](sk::Answer a) {
        out.line(answer_line(id, a));
        std::lock_guard lock(mutex);
        --outstanding;
        all_done.notify_all();
      };
      sk::Resolver fallback = call.resolve;
      const std::string name = call.name;
      if (!backend.dispatcher().dispatch(std::move(call))) fallback(sk::Answer::error(sk::Dispatcher::not_found_text(name)));
    }
    std::unique_lock lock(mutex);
    all_done.wait(lock, [&] { return outstanding == 0; });
  }
  return 0;
}
