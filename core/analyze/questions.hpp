#pragma once
// Clean-up questions: kinds of files only their owner can judge (installers, old
// screenshots and recordings, big old videos, older app builds, old archives).
// Advice for the page only; no answer ever becomes a planned move or removal.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/system_facts.hpp"
#include "core/records.hpp"

namespace sk {

// What the person may do with a question's files.
enum class Answer : uint8_t { keep, archive, offload, delete_ };
const char* answer_id(Answer a);

struct Question {
  std::string id;
  std::string title;
  std::string detail;
  uint64_t count = 0;
  uint64_t bytes = 0;
  std::vector<std::string> samples;  // names of the largest files, at most 4
  std::vector<Answer> options;
  Answer suggested = Answer::keep;
};

// One question over its matching files, or nothing when there are none.
std::optional<Question> make_question(std::string id, std::string title, std::string detail,
                                      const std::vector<const FileEntry*>& files, std::vector<Answer> options,
                                      Answer suggested);

// The questions over the files loose in the organize roots, leaving out the
// duplicate copies proposed for removal; largest first. `now` is the current Unix
// time; `is_duplicate` tells a proposed duplicate copy by path.
std::vector<Question> build_questions(const std::vector<FileEntry>& files, const std::vector<std::string>& roots,
                                      const std::function<bool(std::string_view)>& is_duplicate, uint64_t now,
                                      const SystemFacts& facts = this_system());

}  // namespace sk
