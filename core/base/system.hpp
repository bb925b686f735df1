#pragma once
// Clock and home folder.
#include <cstdint>
#include <ctime>
#include <string>

namespace sk {

// Unix seconds now; a clock that reads earlier than 1970 gives 0.
uint64_t now_unix();

// Unix seconds of a file time; times before 1970 give 0.
uint64_t unix_seconds(const struct timespec& t);

// HOME when it is set and non-empty, else the user database's entry for this user;
// empty when neither gives one.
std::string home_dir();

}  // namespace sk
