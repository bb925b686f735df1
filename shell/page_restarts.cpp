/*
 * Counts how often a window's page ends, words what the window shows and logs about it, and
 * appends lines to a size-limited log file. PageRestarts::ended picks the next step and sets the
 * state that line and start_script read, so their answers are empty until it has run. Once the
 * stop is reached it holds for the life of the object.
 */
#include "shell/page_restarts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "core/base/fileio.hpp"
#include "core/base/paths.hpp"

namespace sk::shell {

PageRestarts::Next PageRestarts::ended(PageEnd why, Clock::time_point now) {
  const std::string reason = why == PageEnd::out_of_memory ? "it used too much memory" : "it crashed";
  if (stopped_) {
    line_ = "the window's stopped page ended too (" + reason + ")";
    return Next::stay_stopped;
  }
  // The gap is measured from the last end, not the first: ends at 0, 50 and 100 seconds stop the
  // page, while 0, 50 and 110 begin a new run at 110, as a gap of exactly 60 clears the list.
  if (!ends_.empty() && now - ends_.back() >= kWithin) ends_.clear();
  ends_.push_back(now);
  why_ = why == PageEnd::out_of_memory ? "memory" : "crashed";
  if (ends_.size() >= kStopAfter) {
    stopped_ = true;
    line_ = "the page's process ended (" + reason + "), " + std::to_string(ends_.size()) +
            " times in a row; the page is not started again";
    return Next::show_stopped;
  }
  line_ = "the page's process ended (" + reason + "); the page starts again";
  return Next::reload;
}

std::string PageRestarts::start_script() const {
  if (why_.empty()) return {};
  // Here `why_` is one of two fixed words, so it needs no escaping inside the script's quotes.
  return "window.__sweepkin_restarted = \"" + why_ + "\";";
}

namespace {

// The log path goes into the page's markup, where a "<" or "&" in a folder name would otherwise be
// read as HTML.
std::string html_text(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

constexpr const char* kStoppedHeading = "The window stopped";
// "three times" repeats kStopAfter by hand, so the two have to change together.
constexpr const char* kStoppedWhy =
    "Its page stopped working three times in a row, each soon after the last, so the window does not start it "
    "again.";
constexpr const char* kStoppedFiles =
    "Your files are as they were left: a clean-up waiting for your OK still waits. Close this window and open "
    "Sweepkin again.";

std::string log_words(const std::string& log) { return "What happened is written in " + log + "."; }

}  // namespace

std::string stopped_page(const std::string& log) {
  return std::string(
             "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Sweepkin</title>"
             "<style>:root{color-scheme:light dark}body{font:15px/1.5 system-ui,sans-serif;max-width:560px;"
             "margin:12vh auto;padding:0 24px}h1{font-size:22px}code{word-break:break-all}</style></head>"
             "<body><main class=\"stopped\"><h1>") +
         kStoppedHeading + "</h1><p>" + kStoppedWhy + "</p><p class=\"log\">What happened is written in <code>" +
         html_text(log) + "</code>.</p><p>" + kStoppedFiles + "</p></main></body></html>";
}

std::string stopped_text(const std::string& log) {
  return std::string(kStoppedHeading) + "\n\n" + kStoppedWhy + "\n\n" + log_words(log) + "\n\n" + kStoppedFiles;
}

void append_log_line(const std::string& file, const std::string& line) {
  if (file.empty()) return;
  try {
    // The app's cache folder, private as every folder the app makes.
    make_missing_folders(path_parent(file), 0700);
  } catch (const std::exception&) {
    // The open below then fails, and the line goes only to the output.
  }
  struct stat st {};
  // A missing file fails stat and is created by the open; one of exactly kLogLimit bytes is still
  // appended to, and one byte more empties it first.
  const bool afresh = ::stat(file.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) > kLogLimit;
  const Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (afresh ? O_TRUNC : 0), 0600));
  if (!fd) return;
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
  write_all(fd.get(), std::string(stamp) + line + "\n");
}

}  // namespace sk::shell
