// The session's journal, `journal.jsonl`. In this order:
//   1. One entry as one JSON line, written (`entry_line`) and read back
//      strictly (`parse_entry`).
//   2. A torn last line ended (`torn_line_ending`), and the reader fed a
//      piece at a time (`JournalReader`, `read_journal_text`), so a journal is
//      never held whole.
//   3. The file: opened only as a regular file (`open_journal`), made or
//      opened for appending (`Journal::create`, `Journal::open`), each entry
//      appended and synced (`Journal::append`), read (`read_journal`) and its
//      last entry read from its end (`last_journal_entry`).
#include "src/cleanup/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/base/crash_point.hpp"
#include "core/base/error.hpp"
#include "core/base/fileio.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "src/json/values.hpp"
#include "src/platform/platform.hpp"
#include "src/json/strict_reader.hpp"

namespace sk {

std::string journal_path(const std::string& session_dir) { return path_join(session_dir, "journal.jsonl"); }

std::string entry_line(const Entry& e) {
  json::object o;
  o["step"] = step_tag(e.step);
  switch (e.step) {
    case Step::mkdir: o["path"] = json_path(e.path); break;
    case Step::begin:
      o["from"] = json_path(e.from);
      o["to"] = json_path(e.to);
      o["remove"] = e.remove;
      if (e.ino) o["ino"] = *e.ino;
      if (e.dev) o["dev"] = *e.dev;
      if (e.part_of) o["part_of"] = json_path(*e.part_of);
      break;
    case Step::done:
    case Step::merged:
    case Step::swapped:
      o["from"] = json_path(e.from);
      o["to"] = json_path(e.to);
      if (e.held) {
        o["entries"] = e.held->entries;
        o["bytes"] = e.held->bytes;
      }
      break;
    case Step::rolled_back:
      if (e.outcome) {
        // Texts, not paths: a name that is not UTF-8 is written as the app shows it.
        const auto texts = [](const std::vector<std::string>& list) {
          json::array a;
          for (const auto& t : list) a.push_back(json::string(lossy_utf8(t)));
          return a;
        };
        o["back"] = e.outcome->back;
        o["not_back"] = e.outcome->not_back;
        o["made_again"] = e.outcome->made_again;
        if (e.outcome->gone > 0) o["gone"] = e.outcome->gone;
        o["failures"] = texts(e.outcome->failures);
        o["notes"] = texts(e.outcome->notes);
      }
      break;
    case Step::reopened:
      if (!e.notes.empty()) {
        json::array a;
        for (const auto& t : e.notes) a.push_back(json::string(lossy_utf8(t)));
        o["notes"] = std::move(a);
      }
      break;
    case Step::committed: break;
  }
  return to_text(o);
}

std::optional<Entry> parse_entry(std::string_view line) {
  const auto parsed = parse_strict(line);
  if (!parsed || !parsed->value.is_object()) return std::nullopt;
  const json::object& o = parsed->value.get_object();
  const auto& repeats = parsed->top_repeats;
  auto field = [&](const char* key) -> const json::value* {
    if (repeats.count(key) != 0) return nullptr;
    const auto it = o.find(key);
    return it == o.end() ? nullptr : &it->value();
  };
  auto text = [&](const char* key, std::string& out) {
    const json::value* v = field(key);
    // Every path a journal records is absolute; any other is a damaged line.
    if (v == nullptr || !v->is_string() || !is_absolute_path(v->get_string())) return false;
    out = std::string(v->get_string());
    return true;
  };
  auto texts = [&](const char* key, std::vector<std::string>& out) {
    const json::value* v = field(key);
    if (v == nullptr || !v->is_array()) return false;
    for (const auto& t : v->get_array()) {
      if (!t.is_string()) return false;
      out.emplace_back(t.get_string());
    }
    return true;
  };
  const json::value* step = field("step");
  if (step == nullptr || !step->is_string()) return std::nullopt;
  const std::string_view tag = step->get_string();
  Entry e;
  if (tag == "mkdir") {
    e.step = Step::mkdir;
    if (!text("path", e.path)) return std::nullopt;
  } else if (tag == "begin" || tag == "done" || tag == "merged" || tag == "swapped") {
    e.step = tag == "begin" ? Step::begin : tag == "done" ? Step::done : tag == "merged" ? Step::merged : Step::swapped;
    if (!text("from", e.from) || !text("to", e.to)) return std::nullopt;
    if (e.step == Step::begin) {
      const json::value* remove = field("remove");
      if (remove == nullptr || !remove->is_bool()) return std::nullopt;
      e.remove = remove->get_bool();
      // The inode is an addition of this program's own; a reader that cannot
      // use it does without.
      if (const json::value* ino = field("ino")) e.ino = json_count(*ino);
      if (const json::value* dev = field("dev")) e.dev = json_count(*dev);
      std::string part_of;
      if (field("part_of") && text("part_of", part_of)) e.part_of = std::move(part_of);
    }
    if (e.step == Step::done) {
      // Added later like the inode: a line without both reads as before.
      const json::value* entries = field("entries");
      const json::value* bytes = field("bytes");
      const auto n = entries ? json_count(*entries) : std::nullopt;
      const auto b = bytes ? json_count(*bytes) : std::nullopt;
      if (n && b) e.held = TreeSize{*n, *b};
    }
  } else if (tag == "committed") {
    e.step = Step::committed;
  } else if (tag == "rolled_back") {
    e.step = Step::rolled_back;
    // Added later: a mark without all of it says nothing of the walk.
    Outcome out;
    const json::value* back = field("back");
    const json::value* not_back = field("not_back");
    const json::value* made_again = field("made_again");
    const auto b = back ? json_count(*back) : std::nullopt;
    const auto n = not_back ? json_count(*not_back) : std::nullopt;
    const auto m = made_again ? json_count(*made_again) : std::nullopt;
    if (b && n && m && texts("failures", out.failures) && texts("notes", out.notes)) {
      out.back = *b;
      out.not_back = *n;
      out.made_again = *m;
      // Added later still: a mark without it had none gone.
      if (const json::value* gone = field("gone")) out.gone = json_count(*gone).value_or(0);
      e.outcome = std::move(out);
    }
  } else if (tag == "reopened") {
    e.step = Step::reopened;
    if (field("notes") && !texts("notes", e.notes)) e.notes.clear();
  } else {
    return std::nullopt;
  }
  return e;
}

namespace {

// The bytes that complete a character cut short at the end of a torn line. A
// reader stops at the first line that is not valid UTF-8, so a line cut inside
// a character would hide every entry appended after it; completed, it is only
// an unreadable line, which readers pass over.
std::string completion_of(std::string_view tail) {
  for (size_t back = 1; back <= 3 && back <= tail.size(); ++back) {
    const auto c = static_cast<unsigned char>(tail[tail.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (length <= back) return {};
    std::string out;
    for (size_t have = back; have < length; ++have) {
      unsigned char next = 0x80;
      // The second byte of some leads has a narrower range.
      if (have == 1 && c == 0xE0) next = 0xA0;
      if (have == 1 && c == 0xF0) next = 0x90;
      out.push_back(static_cast<char>(next));
    }
    return out;
  }
  return {};
}

}  // namespace

std::string torn_line_ending(std::string_view journal_end) {
  if (journal_end.empty() || journal_end.back() == '\n') return {};
  return completion_of(journal_end.substr(journal_end.size() > 4 ? journal_end.size() - 4 : 0)) + "\n";
}

void JournalReader::feed(std::string_view bytes) {
  if (stopped_) return;
  pending_.append(bytes);
  size_t start = 0;
  for (size_t nl; !stopped_ && (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1)
    take_line(std::string_view(pending_).substr(start, nl - start));
  pending_.erase(0, start);
}

std::vector<Entry> JournalReader::finish(bool take_last_line) {
  if (take_last_line && !stopped_ && !pending_.empty()) take_line(pending_);
  pending_.clear();
  stopped_ = true;
  return std::move(entries_);
}

void JournalReader::take_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // A line that is not UTF-8 was never written whole by this program: what
  // follows it cannot be trusted either.
  if (!is_valid_utf8(line)) {
    stopped_ = true;
    return;
  }
  if (auto e = parse_entry(line)) entries_.push_back(std::move(*e));
}

std::vector<Entry> read_journal_text(std::string_view text, size_t chunk) {
  JournalReader reader;
  const size_t step = std::max<size_t>(chunk, 1);
  for (size_t at = 0; at < text.size(); at += step) reader.feed(text.substr(at, step));
  return reader.finish();
}

namespace {

// The journal, only when it is a regular file: an edited record may name a
// session whose journal is a FIFO, whose reader would wait for ever, or a
// link to somewhere else.
Fd open_journal(const std::string& session_dir, int flags) {
  const std::string path = journal_path(session_dir);
  RegularFile f = open_regular(path, flags);
  if (f.not_regular)
    throw Failure("“" + lossy_utf8(path) + "” is not a regular file, so it is not taken as this clean-up's journal.");
  if (!f) throw_os_error(f.err);
  return std::move(f.fd);
}

}  // namespace

Journal::Journal(Journal&& other) noexcept : fd_(std::move(other.fd_)), platform_(other.platform_) {}

Journal::~Journal() = default;

Journal Journal::create(const std::string& session_dir, const Platform& platform) {
  const std::string path = journal_path(session_dir);
  crash_point("before creating the journal");
  Fd fd(::open(c_path(path), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) throw_os_error(errno);
  Journal j(std::move(fd), platform);
  sync_folder(platform, session_dir);  // best effort, as the order in carry_out.hpp says
  crash_point("after creating the journal");
  return j;
}

Journal Journal::open(const std::string& session_dir, const Platform& platform) {
  Journal j(open_journal(session_dir, O_RDWR | O_APPEND), platform);
  const int fd = j.fd_.get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw_os_error(errno);
  if (st.st_size > 0) {
    char tail[4] = {};
    const off_t from = st.st_size > 4 ? st.st_size - 4 : 0;
    ssize_t n;
    while ((n = ::pread(fd, tail, static_cast<size_t>(st.st_size - from), from)) < 0 && errno == EINTR) {
    }
    if (n < 0) throw_os_error(errno);
    const std::string ending = torn_line_ending(std::string_view(tail, static_cast<size_t>(n)));
    if (!ending.empty()) {
      crash_point("before ending a torn journal line");
      j.write_all(ending);
      crash_point("after ending a torn journal line");
    }
  }
  return j;
}

void Journal::write_all(const std::string& bytes) {
  if (const int err = sk::write_all(fd_.get(), bytes)) throw JournalError(os_error_text(err));
  if (const int err = platform_->full_sync(fd_.get())) throw JournalError(os_error_text(err));
}

void Journal::append(const Entry& e) {
  const std::string bytes = entry_line(e) + "\n";
  crash_point("before a journal write");
  write_all(bytes);
  crash_point("after a journal write");
}

std::vector<Entry> read_journal(const std::string& session_dir) {
  // Read a piece at a time into the reader, never held whole: a journal
  // grows with every entry of the clean-up.
  const Fd fd = open_journal(session_dir, O_RDONLY);
  JournalReader reader;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the list at the last complete line.
    if (n < 0) return reader.finish(false);
    if (n == 0) break;
    reader.feed(std::string_view(buf, static_cast<size_t>(n)));
  }
  return reader.finish();
}

std::optional<Entry> last_journal_entry(const std::string& session_dir) {
  const RegularFile file = open_regular(journal_path(session_dir), O_RDONLY);
  if (!file) return std::nullopt;
  const int fd = file.fd.get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  // Read back a piece at a time until a whole readable line is found.
  std::string tail;
  off_t from = st.st_size;
  std::optional<Entry> found;
  while (from > 0 && !found) {
    const off_t chunk = std::min<off_t>(from, std::max<off_t>(65536, static_cast<off_t>(tail.size())));
    from -= chunk;
    std::string piece(static_cast<size_t>(chunk), '\0');
    size_t have = 0;
    while (have < piece.size()) {
      const ssize_t n = ::pread(fd, piece.data() + have, piece.size() - have, from + static_cast<off_t>(have));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      have += static_cast<size_t>(n);
    }
    if (have < piece.size()) break;
    tail = piece + tail;
    // The first line may begin before what was read, unless the file starts here.
    size_t end = tail.size();
    while (end > 0 && !found) {
      const size_t nl = end > 0 ? tail.rfind('\n', end - 1) : std::string::npos;
      if (nl == std::string::npos && from > 0) break;
      const size_t start = nl == std::string::npos ? 0 : nl + 1;
      std::string_view line = std::string_view(tail).substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!line.empty() && is_valid_utf8(line)) found = parse_entry(line);
      if (nl == std::string::npos) break;
      end = nl;
    }
  }
  return found;
}

}  // namespace sk
