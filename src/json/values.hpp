#pragma once
// JSON on Boost.JSON: records are written compactly with keys in declaration
// order (boost::json::object keeps insertion order). A path that is not valid
// UTF-8 fails the write.
#include <boost/json.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"

namespace sk {

namespace json = boost::json;

// A path as a JSON string; throws Failure("path contains invalid UTF-8 characters").
json::value json_path(std::string_view path);
// Texts that are already valid UTF-8 by construction (lossy names, fixed texts);
// invalid bytes fail like a path, never reach the page raw.
json::value json_text(std::string_view text);
json::array json_paths(const std::vector<std::string>& paths);
json::array json_texts(const std::vector<std::string>& texts);

json::value to_json(const FoundDir& d);

// Which rows of folder sizes say whether they are a folder: a list that mixes
// files and folders (a drill-down) says it on every row; the tops of a scan,
// folders but for rare exceptions, say it of a file only, and the saved scan
// keeps them so.
enum class FolderMark : uint8_t { every_row, files_only };
// The one writer of a folder size, for the replies and the saved scan alike.
json::value to_json(const FolderSize& s, FolderMark mark = FolderMark::every_row);
// A list of folder sizes (drill-down rows, the tops of a scan).
json::array to_json(const std::vector<FolderSize>& list, FolderMark mark = FolderMark::every_row);

// Compact text of a value.
std::string to_text(const json::value& v);

// The description of a JSON value's type, as argument errors show it:
// `integer `-1``, `string "3"`, `floating point `1.5``, `null`, ...
std::string describe_unexpected(const json::value& v);

}  // namespace sk
