#pragma once
// Clock, home folder and thin wrappers of system calls.
#include <cstdint>
#include <ctime>
#include <string>

struct stat;

namespace sk {

// Unix seconds now; a clock that reads earlier than 1970 gives 0.
uint64_t now_unix();

// Unix seconds of a file time; times before 1970 give 0.
uint64_t unix_seconds(const struct timespec& t);

// HOME when it is set and non-empty, else the user database's entry for this user;
// empty when neither gives one.
std::string home_dir();

// The status of a path (following a link at its end when `follow`); false when
// it cannot be read or the path holds a NUL byte.
bool stat_path(const std::string& path, struct stat& st, bool follow);

}  // namespace sk
