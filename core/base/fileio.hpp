#pragma once
#include <string_view>

namespace sk {

// Writes every byte, retrying short writes and interruptions; 0 or the errno
// (EIO when the system accepts nothing without saying why).
int write_all(int fd, std::string_view data);

}  // namespace sk
