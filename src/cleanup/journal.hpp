#pragma once
// A clean-up session's write-ahead journal, `journal.jsonl` in its session
// folder: one compact JSON object per line, only ever appended. Which entry goes
// before which step, and what must not be reordered: the head of
// src/cleanup/carry_out.hpp.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/fileio.hpp"
#include "core/cleanup/journal_entries.hpp"

namespace sk {

class Platform;

// A write or sync of the journal failed: nothing more may happen that the
// journal does not record.
class JournalError : public Failure {
 public:
  using Failure::Failure;
};

std::string journal_path(const std::string& session_dir);

// The line of an entry, without its line feed; throws Failure("path contains
// invalid UTF-8 characters") for a path that is not valid UTF-8.
std::string entry_line(const Entry& e);

// An entry from one line, or nothing when the line is unreadable.
std::optional<Entry> parse_entry(std::string_view line);

// A journal opened for appending.
class Journal {
 public:
  // Creates the journal of a new session (permission bits 0600, failing when it
  // exists) and syncs its folder. Throws Failure with the system's error text.
  static Journal create(const std::string& session_dir, const Platform& platform);
  // Opens an existing journal, never creating it. A last line cut short by a
  // stop is ended first, so the next entry stands on a line of its own.
  static Journal open(const std::string& session_dir, const Platform& platform);

  Journal(Journal&& other) noexcept;
  Journal& operator=(Journal&&) = delete;
  Journal(const Journal&) = delete;
  ~Journal();

  // journal_append: writes the entry's line and its line feed in one write, then
  // flushes it with the full sync. Throws Failure for an entry that cannot be
  // written (nothing is written then) and JournalError when the write or the
  // sync fails.
  void append(const Entry& e);

 private:
  Journal(Fd fd, const Platform& platform) : fd_(std::move(fd)), platform_(&platform) {}
  void write_all(const std::string& bytes);
  Fd fd_;
  const Platform* platform_;
};

// read_journal: the readable entries in file order; throws Failure with the
// system's error text when the journal cannot be opened.
std::vector<Entry> read_journal(const std::string& session_dir);

// The last readable entry of a journal, read from its end, for a reader that
// needs only where the session stands; nothing when there is none or the
// journal cannot be read.
std::optional<Entry> last_journal_entry(const std::string& session_dir);

// Reads a journal's bytes as they come: complete lines are taken as they
// arrive, a last line without its line feed at the end. Reading stops at the
// first line that is not valid UTF-8.
class JournalReader {
 public:
  void feed(std::string_view bytes);
  // The entries; the last line without its line feed counts unless told not to.
  std::vector<Entry> finish(bool take_last_line = true);

 private:
  void take_line(std::string_view line);
  std::string pending_;
  std::vector<Entry> entries_;
  bool stopped_ = false;
};

// The entries of a journal held in memory, fed `chunk` bytes at a time.
std::vector<Entry> read_journal_text(std::string_view text, size_t chunk);

// What opening a journal that ends in these bytes writes before its next
// entry: nothing after a line feed, else the bytes that complete a character
// cut short and a line feed. No disk and no sync involved.
std::string torn_line_ending(std::string_view journal_end);

}  // namespace sk
