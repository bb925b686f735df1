#pragma once
// The JSON form of an analysis, written as a stream: the reply body of the two
// scan commands.
#include <cstddef>
#include <string>
#include <vector>

#include "core/analyze/analysis.hpp"
#include "src/json/writer.hpp"

namespace sk {

// The reply shows each delete group's listed items.
inline constexpr size_t kReplyItemsPerGroup = kListedItemsPerGroup;

// Appends the Analysis with at most `items_per_group` items per delete group.
// Throws Failure("path contains invalid UTF-8 characters") for a path field that
// is not valid UTF-8.
void write_analysis(JsonWriter& out, const Analysis& a, size_t items_per_group = kReplyItemsPerGroup);
std::string analysis_json(const Analysis& a, size_t items_per_group = kReplyItemsPerGroup);

void write_delete_group(JsonWriter& out, const DeleteGroup& g, size_t items_per_group);
void write_question(JsonWriter& out, const Question& q);
void write_tops(JsonWriter& out, const std::vector<FolderSize>& tops);

}  // namespace sk
