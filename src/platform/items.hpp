#pragma once
// Helpers both platforms use to show items in the file manager.
#include <string>
#include <vector>

namespace sk {

// Refuses an empty list, a relative path or an item that does not exist, with
// the text the page shows.
void check_items_to_reveal(const std::vector<std::string>& paths);

// A file:// URI with every byte outside the unreserved set percent-encoded.
std::string file_uri(const std::string& path);

}  // namespace sk
