#pragma once
// The JSON form of an organize style, shared by the analysis reply and the AI
// style's reply.
#include <string>

#include "core/analyze/organize.hpp"
#include "src/json/writer.hpp"

namespace sk {

// Appends a Style: keys id, title, blurb, folders, moves, plan. A folder's why,
// suggest and if_deleted are left out when empty. Throws Failure("path contains
// invalid UTF-8 characters") for a move whose path is not valid UTF-8.
void write_style(JsonWriter& out, const Style& style);

// The Style alone as JSON text.
std::string style_json(const Style& style);

}  // namespace sk
