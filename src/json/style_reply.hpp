#pragma once
// The JSON form of an organize style, shared by the analysis reply and the AI
// style's reply.
#include <string>
#include <vector>

#include "core/analyze/organize.hpp"
#include "src/json/writer.hpp"

namespace sk {

// Appends a Style: keys id, title, blurb, folders, moves, plan. A folder's why,
// suggest and if_deleted are left out when empty. Throws Failure("path contains
// invalid UTF-8 characters") for a move whose path is not valid UTF-8.
void write_style(JsonWriter& out, const Style& style);

// Appends the members "styles" and "plan_files" of the analysis reply. Each
// Style has "packed_plan" in place of "plan": "targets", its destination
// folders ("dir", "folder", "into_existing"); "moves", a text of numbers
// separated by blanks, two per move: the source's position in the files and
// the target's; "names", [move, new name] where the new name is not the file's
// own. "plan_files" holds each source once: "dirs" (folder paths; null for a
// path without "/"), "dir_of" (a text of numbers, each file's folder position)
// and "names" (each file's name). A style with a target that has no "/" keeps
// its whole "plan". Throws as write_style does.
void write_packed_styles(JsonWriter& out, const std::vector<Style>& styles);

// One Style alone as JSON text, its moves packed as write_packed_styles packs
// them, with its own "plan_files" beside "packed_plan" (or its whole "plan"
// where it cannot be packed), and "analysis_id" when not 0: the number of the
// analysis under which the back end holds the style. Throws as write_style does.
std::string packed_style_json(const Style& style, uint64_t analysis_id);

// The Style alone as JSON text.
std::string style_json(const Style& style);

}  // namespace sk
