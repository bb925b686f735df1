#pragma once
// The error rule of this code: a `Failure` carries the text a person sees,
// exactly; the thin wrappers of system calls (fileio.hpp, beneath.hpp)
// answer the error number and leave the words to their caller (the process
// starter alone throws the system's own text, as no caller has better words);
// there is nothing else (no error codes of our own, no other exception types
// thrown on purpose) but one kind of Failure: `JournalError`, a write of the
// clean-up's journal that failed, which a plan being carried out must tell
// apart from one item's failure, since no step may follow that the journal
// does not record.
#include <stdexcept>
#include <string>

namespace sk {

// A failure whose message is the exact text to answer with.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& text) : std::runtime_error(text) {}
};

// "<description> (os error N)" for an errno value.
std::string os_error_text(int err);

// Throws Failure(os_error_text(err)).
[[noreturn]] void throw_os_error(int err);

}  // namespace sk
