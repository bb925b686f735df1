// The clean-up pick: which listed items of a delete group the AI tool says can go.
#include <algorithm>

#include "core/ai/pick.hpp"
#include "core/ai/replies.hpp"
#include "core/ai/tools.hpp"
#include "core/ai/text.hpp"
#include "core/base/error.hpp"

namespace sk {

// The lines are numbered from 1 in the order of `items`, and pick_cleanup turns number n back into
// items[n - 1], so both must use the same order and the same limit.
std::string pick_prompt(const std::string& title, const std::vector<PickItem>& items,
                        const std::optional<std::string>& home) {
  std::string prompt = "You help clean a computer safely. Group: \"";
  prompt += ai_text::one_line(title);
  prompt +=
      "\". Decide for each line whether it is safe to remove. Be careful: keep things that look like active work "
      "(recent projects, folders the person is clearly using right now, this app's own project), the only copy of "
      "personal files, and anything you are unsure about. Reply with ONLY JSON: {\"summary\":\"one sentence\","
      "\"clean\":[line numbers],\"keep\":[{\"n\":line,\"why\":\"max 8 words\"}]}. Every line in exactly one list.\n"
      "Items (line: path \xC2\xB7 size \xC2\xB7 note):\n";
  const size_t count = std::min(items.size(), kPickLimit);
  for (size_t i = 0; i < count; ++i) {
    const PickItem& item = items[i];
    std::string shown = item.path;
    if (home && shown.compare(0, home->size(), *home) == 0) shown = "~" + shown.substr(home->size());
    // Each item on its one line, whatever its name holds.
    prompt += std::to_string(i + 1) + ": " + ai_text::one_line(shown) + " \xC2\xB7 " +
              std::to_string(item.size / 1000000) + " MB \xC2\xB7 " + ai_text::one_line(item.reason) + "\n";
  }
  return prompt;
}

// Paths in the result come from `items` and not from the answer, so the tool can only choose among
// what it was shown. Items past the limit appear in neither list.
PickResult pick_cleanup(Provider p, const std::string& title, const std::vector<PickItem>& items) {
  const size_t count = std::min(items.size(), kPickLimit);
  std::optional<std::string> home = env_text("HOME");
  // An empty home would match the front of every path and put "~" before each, so it counts as
  // none.
  if (home->empty()) home.reset();
  const std::string answer = run_tool(p, pick_prompt(title, items, home));
  const std::optional<PickReply> reply = parse_json_reply<PickReply>(answer);
  if (!reply) throw Failure(kNotValidJson);
  PickResult result;
  // Tests against the lines shown, not the whole list: with 200 items the prompt holds 150, so an
  // answer of 151 is skipped, as is 0, which would make n - 1 wrap around.
  const auto valid = [&](uint64_t n) { return n >= 1 && n <= count; };
  for (uint64_t n : reply->clean)
    if (valid(n)) result.clean.push_back(items[n - 1].path);
  for (const PickKeep& k : reply->keep)
    if (valid(k.n)) result.keep.emplace_back(items[k.n - 1].path, k.why);
  result.summary = reply->summary;
  return result;
}

}  // namespace sk
