#pragma once
// What the AI tools answer, as the grouping, the merge and the pick read it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sk {

struct ReplyGroup {
  std::string name;
  std::string why;
  std::vector<uint64_t> files;  // line numbers of the batch, from 1, unchecked
  std::string suggest;
  std::string if_deleted;
};
struct Reply {
  std::vector<ReplyGroup> groups;
};

struct MergeFolder {
  std::string name;
  std::string why;
  std::vector<uint64_t> groups;
  std::string suggest;
  std::string if_deleted;
};
struct MergeReply {
  std::vector<MergeFolder> folders;
};

struct PickKeep {
  uint64_t n = 0;
  std::string why;
};
struct PickReply {
  std::string summary;
  std::vector<uint64_t> clean;
  std::vector<PickKeep> keep;
};

// Reads the answer from its first "{" through its last "}" as one value of T
// (Reply, MergeReply or PickReply); nothing when that fails in any way.
template <class T>
std::optional<T> parse_json_reply(std::string_view answer);

inline constexpr const char* kNotValidJson = "the AI reply was not valid JSON";

}  // namespace sk
