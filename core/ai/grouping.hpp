#pragma once
// Grouping loose files by meaning: the prompt lines and prompts, the batches
// run at once, the merge of many groups, and the AI organize style.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/ai/tools.hpp"
#include "core/analyze/organize.hpp"
#include "core/records.hpp"

namespace sk {

// One numbered line of a grouping prompt and the files it stands for
// (indices into the run's file list).
struct PromptLine {
  std::vector<std::size_t> files;
  std::string text;
};

// One proposed folder.
struct AiGroup {
  std::string name;
  std::string why;
  std::vector<std::string> paths;
  std::string suggest;
  std::string if_deleted;
  uint64_t bytes = 0;
};

// The payload of the "ai-progress" event.
struct AiProgress {
  std::string stage;
  std::vector<std::string> groups;
  uint64_t done = 0;
  uint64_t total = 0;
};
// Called from the run's thread and from batch threads; must be safe from any.
using ProgressFn = std::function<void(AiProgress)>;

std::string file_line(const FileEntry& f);
std::string name_prefix(std::string_view file_name, std::string_view kind);
std::vector<PromptLine> prompt_lines(const std::vector<FileEntry>& files, bool detailed);

std::string existing_preamble(const std::vector<ExistingFolder>& existing);
// The prompt of one batch; lines are numbered from 1.
std::string batch_prompt(const std::vector<const PromptLine*>& lines, const std::string& preamble, bool clusters);
std::string merge_prompt(const std::vector<AiGroup>& groups, const std::string& preamble);

// Asks the tool to merge 16 or more groups; any failure keeps them as they are.
std::vector<AiGroup> merge_groups(std::vector<AiGroup> groups, Provider p, const std::string& preamble);

// Tool processes of one grouping that run at the same time, at most.
inline constexpr std::size_t kMaxToolsAtOnce = 8;

// Starts one worker thread; may throw when the system has none to give.
using StartThread = std::function<std::thread(std::function<void()>)>;

// Groups the files by meaning; throws Failure with the last batch error or
// "nothing to sort" when no batch succeeded.
std::vector<AiGroup> categorize(Provider p, bool detailed, const std::vector<FileEntry>& files,
                                const std::vector<ExistingFolder>& existing, const ProgressFn& progress,
                                const StartThread& start_thread = {});

// The AI organize style: the grouping's folders planned into moves like the
// rule styles'. Throws Failure as categorize does.
Style ai_style(Provider p, bool detailed, const std::vector<FileEntry>& files, const std::vector<std::string>& roots,
               const std::vector<ExistingFolder>& existing, const ProgressFn& progress);

}  // namespace sk
