#pragma once
// What a window does when its page's process ends under it (it crashed, or the
// system took its memory back): the page starts again and is told so, until it
// has ended several times in a row, each soon after the one before; then the
// window stops starting it and says why, and where its log is. Kept apart
// from the window toolkit so that a test can count the ends against a clock.
#include <chrono>
#include <string>
#include <vector>

namespace sk::shell {

enum class PageEnd { crashed, out_of_memory };

class PageRestarts {
 public:
  using Clock = std::chrono::steady_clock;
  // The page that ends this many times, each within kWithin of the one
  // before, is not started again: it would most likely end once more.
  static constexpr size_t kStopAfter = 3;
  static constexpr std::chrono::seconds kWithin{60};

  enum class Next {
    reload,        // start the page again
    show_stopped,  // show the stopped page in its place
    stay_stopped,  // the stopped page ended too: show its words without a page
  };

  // Counts one end of the page at `now`; answers what the window does next.
  Next ended(PageEnd why, Clock::time_point now);

  // For the start of each next document: tells the page it started again and
  // why ("crashed" or "memory"), or nothing while it never ended.
  std::string start_script() const;

  // What was said of the last end, as one line (the program's output and the log).
  std::string line() const { return line_; }

 private:
  std::vector<Clock::time_point> ends_;  // the ends of the current run, each soon after the one before
  std::string why_;                      // the last end's reason, as the page reads it
  std::string line_;
  bool stopped_ = false;
};

// The stopped window's words, as a page without scripts, and as plain text
// for when even that page cannot be shown. `log` is the log's path as the
// person reads it.
std::string stopped_page(const std::string& log);
std::string stopped_text(const std::string& log);

// Appends `line`, after the local time, to the log file, which is started
// afresh once it has grown past kLogLimit bytes; its folder is made when
// missing. Failures are ignored: the line also went to the program's output.
inline constexpr size_t kLogLimit = 256 * 1024;
void append_log_line(const std::string& file, const std::string& line);

}  // namespace sk::shell
