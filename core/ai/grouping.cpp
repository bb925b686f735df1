// Grouping loose files by meaning. In this order:
//   1. Names as a prompt shows them, and the line of a cluster of like
//      names (`cluster_line`).
//   2. One batch: asked of the tool and read (`run_batch`).
//   3. Prompt lines: one a file or a cluster (`file_line`, `prompt_lines`).
//   4. Prompts: for a batch and for the merge (`batch_prompt`,
//      `merge_prompt`).
//   5. Merge: like groups joined by the tool (`merge_groups`).
//   6. The run: the batches asked in parallel, their answers joined
//      (`join_batch_groups`), and the merge (`categorize`).
//   7. The AI organize style (`ai_style`).
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "core/ai/grouping.hpp"
#include "core/ai/replies.hpp"
#include "core/ai/tools.hpp"
#include "core/ai/text.hpp"
#include "core/base/error.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/analyze/file_kinds.hpp"
#include "core/analyze/organize.hpp"
#include "core/base/calendar.hpp"

namespace sk {
namespace {

constexpr const char* kDot = " \xC2\xB7 ";  // a blank, a middle dot, a blank

constexpr const char* kSuggestionRules =
    "For each folder also give \"suggest\": one of keep, archive, offload, delete (what you'd recommend), and "
    "\"if_deleted\": max 12 words on what the person loses if they delete it. Be conservative: personal photos, "
    "legal, tax, contracts and active work are keep or archive, never delete.";

std::string file_name_text(std::string_view path) { return lossy_utf8(path_file_name(path)); }

std::string parent_name_text(std::string_view parent) { return lossy_utf8(path_file_name(parent)); }

// A name as a prompt shows it: on the line it belongs to, whatever it holds.
std::string shown(std::string_view name) { return ai_text::one_line(name); }

// A modified time of 0 means no known date and gives no year. The year is taken in UTC, so a file
// gives the same prompt text in any time zone.
std::optional<int64_t> year_of(const FileEntry& f) {
  if (f.modified == 0) return std::nullopt;
  return utc_year_month(f.modified).year;
}

// Says whether name_prefix may take a character: a blank, a hyphen, an underscore, or a letter or
// digit of any script. U8_NEXT gives a negative value for malformed bytes, which is turned away
// before the ICU property calls.
bool collects(UChar32 c) {
  if (c == ' ' || c == '-' || c == '_') return true;
  if (c < 0) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

using ClusterKey = std::tuple<std::string, std::string, std::string>;  // parent, prefix, kind

// A cluster of one is written as a plain file line. A larger one shows up to four names, the total
// size in whole millions of bytes and the years its dated files span: 1,400,000 and 1,300,000
// bytes give 2MB. With no dated file the span reads 0-0.
PromptLine cluster_line(const ClusterKey& key, const std::vector<size_t>& list, const std::vector<FileEntry>& files) {
  if (list.size() == 1) return {list, file_line(files[list.front()])};
  std::string names;
  for (size_t i = 0; i < std::min<size_t>(list.size(), 4); ++i) {
    if (i > 0) names += ", ";
    names += shown(file_name_text(files[list[i]].path));
  }
  uint64_t bytes = 0;
  std::optional<int64_t> first, last;
  for (size_t i : list) {
    bytes += files[i].size;
    if (const auto y = year_of(files[i])) {
      first = first ? std::min(*first, *y) : *y;
      last = last ? std::max(*last, *y) : *y;
    }
  }
  std::string text = shown(parent_name_text(std::get<0>(key))) + "/" + kDot + std::to_string(list.size()) + " " +
                     std::get<2>(key) + " files like " + names + kDot + std::to_string(bytes / 1000000) + "MB" + kDot +
                     std::to_string(first.value_or(0)) + "-" + std::to_string(last.value_or(0));
  return {list, std::move(text)};
}

// ---- One batch ----

struct Shared {
  // Held by reference, as is `progress`, so both must outlive the workers; categorize owns or
  // holds them until run_batches has joined its threads.
  const std::string& preamble;
  bool clusters;
  Provider provider;
  // Counts the batches answered so far; it is atomic because workers raise it before they take the
  // lock.
  std::atomic<uint64_t> done{0};
  std::mutex names_lock;
  std::vector<std::string> names;
  const ProgressFn& progress;
  uint64_t total;
};

// `ok` separates a batch that answered with no groups, whose files still go to "Misc", from one
// that failed and left an `error`.
struct BatchResult {
  bool ok = false;
  std::string error;
  std::vector<ReplyGroup> groups;
};

// Runs on a worker thread. A Failure from the tool or an unreadable answer comes back as a result
// with `error` set, so the other batches go on. Only a batch that was read raises the count and
// sends a report.
BatchResult run_batch(const std::vector<const PromptLine*>& lines, Shared& shared) {
  BatchResult result;
  std::string answer;
  try {
    answer = run_tool(shared.provider, batch_prompt(lines, shared.preamble, shared.clusters));
  } catch (const Failure& e) {
    result.error = e.what();
    return result;
  }
  std::optional<Reply> reply = parse_json_reply<Reply>(answer);
  if (!reply) {
    result.error = kNotValidJson;
    return result;
  }
  const uint64_t done = shared.done.fetch_add(1) + 1;
  {
    // Reports go out under the lock so that each one's names include every
    // name reported before it.
    std::lock_guard lock(shared.names_lock);
    for (const ReplyGroup& g : reply->groups) shared.names.push_back(g.name);
    AiProgress report;
    report.stage = "Read batch " + std::to_string(done) + " of " + std::to_string(shared.total - 1);
    report.groups = shared.names;
    report.done = done;
    report.total = shared.total;
    shared.progress(std::move(report));
  }
  result.ok = true;
  result.groups = std::move(reply->groups);
  return result;
}

AiProgress report(std::string stage, uint64_t done, uint64_t total, const std::vector<AiGroup>& groups = {}) {
  AiProgress p;
  p.stage = std::move(stage);
  p.done = done;
  p.total = total;
  for (const AiGroup& g : groups) p.groups.push_back(g.name);
  return p;
}

void add_line(AiGroup& group, const PromptLine& line, const std::vector<FileEntry>& files) {
  for (size_t i : line.files) {
    group.paths.push_back(files[i].path);
    group.bytes += files[i].size;
  }
}

// Size here is the number of files, not bytes. The stable sort leaves groups with equal counts in
// the order they came in.
void sort_by_size(std::vector<AiGroup>& groups) {
  std::stable_sort(groups.begin(), groups.end(),
                   [](const AiGroup& a, const AiGroup& b) { return a.paths.size() > b.paths.size(); });
}

}  // namespace

// ---- Prompt lines ----

std::string file_line(const FileEntry& f) {
  // A file of 12,700 bytes named scan.pdf in Receipts, changed in 2024, shows as 12KB and 2024.
  // The division rounds down, so a file under 1024 bytes shows 0KB; one without a date shows "?".
  const auto year = year_of(f);
  return shown(parent_name_text(path_parent(f.path))) + "/" + shown(file_name_text(f.path)) + kDot +
         std::to_string(f.size / 1024) + "KB" + kDot + (year ? std::to_string(*year) : std::string("?"));
}

// Finds the start of a name that look-alike files share: the lower-case name without its
// extension, up to the first ASCII digit or refused character, with separators trimmed off.
// "IMG_1234.jpg" and "img-77.jpg" both give "img". "ab12.pdf" leaves "ab", which is under three
// bytes, so the kind in angle brackets is used instead.
std::string name_prefix(std::string_view file_name, std::string_view kind) {
  const size_t dot = file_name.rfind('.');
  const std::string stem = unicode_lower(dot == std::string_view::npos ? file_name : file_name.substr(0, dot));
  std::string collected;
  const auto n = static_cast<int32_t>(stem.size());
  // The limit of 24 counts bytes and is tested before each character, so a character is taken
  // whole and the result can run slightly past 24.
  for (int32_t i = 0; i < n && collected.size() < 24;) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(stem.data(), i, n, c);
    if ((c >= '0' && c <= '9') || !collects(c)) break;
    collected.append(stem, static_cast<size_t>(at), static_cast<size_t>(i - at));
  }
  // With nothing but separators collected, `begin` is npos, and substr would throw on it.
  const size_t begin = collected.find_first_not_of(" -_");
  const std::string trimmed = begin == std::string::npos
                                  ? std::string()
                                  : collected.substr(begin, collected.find_last_not_of(" -_") - begin + 1);
  if (trimmed.size() < 3) return "<" + std::string(kind) + ">";
  return trimmed;
}

// Detailed mode gives each file its own line. Otherwise files that share parent folder, prefix and
// kind become one line, so 500 numbered photos in a folder can cost one line instead of 500.
std::vector<PromptLine> prompt_lines(const std::vector<FileEntry>& files, bool detailed) {
  std::vector<PromptLine> lines;
  if (detailed) {
    lines.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i) lines.push_back({{i}, file_line(files[i])});
    return lines;
  }
  // The map orders clusters by parent, then prefix, then kind, so lines from one folder stand
  // together and the same files give the same lines.
  std::map<ClusterKey, std::vector<size_t>> clusters;
  for (size_t i = 0; i < files.size(); ++i) {
    const FileEntry& f = files[i];
    std::string kind = kind_of_file(f.path);
    std::string prefix = name_prefix(file_name_text(f.path), kind);
    clusters[{lossy_utf8(path_parent(f.path)), std::move(prefix), std::move(kind)}].push_back(i);
  }
  lines.reserve(clusters.size());
  for (const auto& [key, list] : clusters) lines.push_back(cluster_line(key, list, files));
  return lines;
}

// ---- Prompts ----

std::string existing_preamble(const std::vector<ExistingFolder>& existing) {
  if (existing.empty()) return {};
  std::string text =
      "\nThe person ALREADY HAS these folders (name \xC2\xB7 files \xC2\xB7 examples). Respect their system: when "
      "loose files belong in one of them (e.g. tax PDFs and a \"Vergi 2024\" folder), use EXACTLY that folder name as "
      "the group name, so the files go into it. Only invent a new folder when none fits. Never rename these "
      "folders.\n";
  std::vector<std::string> seen;
  // The cap counts folders looked at, so a name skipped as a repeat still uses up one of the 120
  // places.
  for (size_t i = 0; i < std::min<size_t>(existing.size(), 120); ++i) {
    const ExistingFolder& e = existing[i];
    std::string lower = unicode_lower(e.name);
    if (std::find(seen.begin(), seen.end(), lower) != seen.end()) continue;
    seen.push_back(std::move(lower));
    std::string samples;
    for (size_t k = 0; k < e.samples.size(); ++k) samples += (k > 0 ? ", " : "") + shown(e.samples[k]);
    text += "- " + shown(e.name) + kDot + std::to_string(e.files) + kDot + samples + "\n";
  }
  return text;
}

// The JSON keys asked for here are those read_reply_group looks up, so the two must change
// together. Line numbers start afresh at 1 in each batch, and join_batch_groups subtracts 1 to
// find the line again.
std::string batch_prompt(const std::vector<const PromptLine*>& lines, const std::string& preamble, bool clusters) {
  std::string prompt =
      "You sort a person's loose files into meaningful folders by what they ARE \xE2\x80\x94 a project, client, "
      "property, trip, tax year, app, course, event \xE2\x80\x94 not by file type. Use the names and parent folders "
      "as clues. Prefer specific names (\"Lakeside cabin plans\", \"Taxes 2025\") over generic ones (\"Documents\"). "
      "Reply with ONLY JSON: {\"groups\":[{\"name\":\"folder name, max 4 words\",\"why\":\"one short sentence\","
      "\"suggest\":\"keep|archive|offload|delete\",\"if_deleted\":\"...\",\"files\":[line numbers]}]}. At most 12 "
      "groups; every one of the ";
  prompt += clusters ? "lines (some lines are clusters of similar files)" : "lines";
  prompt += " in exactly one group; leftovers go to \"Misc\". ";
  prompt += kSuggestionRules;
  prompt += "\n";
  prompt += preamble;
  prompt += "Lines:\n";
  for (size_t i = 0; i < lines.size(); ++i) prompt += std::to_string(i + 1) + ": " + lines[i]->text + "\n";
  return prompt;
}

// Shows a group's name, file count, reason and suggestion but not its paths, so the prompt does
// not grow with the number of files. The answer names groups by line number, which merge_groups
// resolves.
std::string merge_prompt(const std::vector<AiGroup>& groups, const std::string& preamble) {
  std::string prompt =
      "Merge these file groups into at most 15 clear folders for a person's computer. Merge near-duplicates (same "
      "project, client, property, or kind of photo). Keep specific names (projects, clients, places). Reply with "
      "ONLY JSON: {\"folders\":[{\"name\":\"max 4 words\",\"why\":\"one short sentence\","
      "\"suggest\":\"keep|archive|offload|delete\",\"if_deleted\":\"...\",\"groups\":[line numbers]}]}. Every line "
      "in exactly one folder. A group named after one of the person's existing folders keeps that exact name. ";
  prompt += kSuggestionRules;
  prompt += "\n";
  prompt += preamble;
  prompt += "Groups (line: name \xC2\xB7 files \xC2\xB7 why \xC2\xB7 suggested):\n";
  for (size_t i = 0; i < groups.size(); ++i) {
    const AiGroup& g = groups[i];
    prompt += std::to_string(i + 1) + ": " + shown(g.name) + kDot + std::to_string(g.paths.size()) + kDot +
              shown(g.why) + kDot + shown(g.suggest) + "\n";
  }
  return prompt;
}

// ---- Merge ----

std::vector<AiGroup> merge_groups(std::vector<AiGroup> groups, Provider p, const std::string& preamble) {
  std::string answer;
  try {
    answer = run_tool(p, merge_prompt(groups, preamble));
  } catch (const Failure&) {
    // The groups are usable as they stand, so a failed merge costs a shorter list and not the
    // whole run.
    return groups;
  }
  const std::optional<MergeReply> reply = parse_json_reply<MergeReply>(answer);
  if (!reply) return groups;
  std::vector<bool> taken(groups.size(), false);
  std::vector<AiGroup> merged;
  for (const MergeFolder& f : reply->folders) {
    AiGroup g;
    g.name = ai_text::trim(f.name);
    g.why = f.why;
    g.suggest = f.suggest;
    g.if_deleted = f.if_deleted;
    for (uint64_t n : f.groups) {
      // With three groups and folders answered as [1, 3] and [3, 9], the first takes groups 1 and
      // 3. For the second, 3 is taken and 9 is out of range, so it stays empty and is dropped.
      // Group 2, which no folder named, is carried over unchanged below. The range is tested first
      // to keep the index inside `taken`.
      if (n < 1 || n > groups.size() || taken[n - 1]) continue;
      taken[n - 1] = true;
      const AiGroup& from = groups[n - 1];
      g.paths.insert(g.paths.end(), from.paths.begin(), from.paths.end());
      g.bytes += from.bytes;
    }
    if (!g.paths.empty()) merged.push_back(std::move(g));
  }
  for (size_t i = 0; i < groups.size(); ++i)
    if (!taken[i]) merged.push_back(std::move(groups[i]));
  sort_by_size(merged);
  return merged;
}

// ---- The run ----

namespace {

using Batch = std::vector<const PromptLine*>;

// The prompt lines cut into batches of `batch_size`, in order.
std::vector<Batch> make_batches(const std::vector<PromptLine>& lines, size_t batch_size) {
  // Rounds up so that a short last batch gets a place: 301 lines at 150 give (301 + 149) / 150 = 3
  // batches. No lines give no batches. The pointers refer into `lines`, which must stay unchanged
  // while batches are in use.
  std::vector<Batch> batches((lines.size() + batch_size - 1) / batch_size);
  for (size_t i = 0; i < lines.size(); ++i) batches[i / batch_size].push_back(&lines[i]);
  return batches;
}

// Runs every batch. Batches are handed out in order to a few workers, so that
// no more than kMaxToolsAtOnce tools run at once however many batches there are.
std::vector<BatchResult> run_batches(const std::vector<Batch>& batches, Shared& shared,
                                     const StartThread& start_thread) {
  // Sized before a thread starts. Each slot is written only by the worker that drew its index, so
  // the vector needs no lock and keeps batch order whatever order the batches end in.
  std::vector<BatchResult> results(batches.size());
  std::atomic<size_t> next{0};
  // A worker draws the next index until none is left, so a slow batch holds up one worker only.
  // The lambda captures locals by reference, so the threads must be joined before this function
  // returns.
  const auto work = [&] {
    for (;;) {
      const size_t i = next.fetch_add(1);
      if (i >= batches.size()) return;
      // An exception that leaves a thread's function ends the program, so whatever run_batch lets
      // through, such as one from the progress callback, becomes a failed batch.
      try {
        results[i] = run_batch(batches[i], shared);
      } catch (...) {
        results[i] = BatchResult{false, "AI worker crashed", {}};
      }
    }
  };
  std::vector<std::thread> workers;
  const size_t wanted = std::min(batches.size(), kMaxToolsAtOnce);
  for (size_t w = 0; w < wanted; ++w) {
    try {
      workers.push_back(start_thread ? start_thread(work) : std::thread(work));
    } catch (...) {
      break;  // the workers already running take the remaining batches
    }
  }
  for (std::thread& t : workers) t.join();
  // No worker could start: every batch is lost the way a crashed one is.
  if (workers.empty())
    for (BatchResult& r : results) r = BatchResult{false, "AI worker crashed", {}};
  return results;
}

// The groups of every batch that answered, joined by name (any case); a
// batch's files that no group of its reply claims go to "Misc". Largest first.
std::vector<AiGroup> join_batch_groups(const std::vector<Batch>& batches, const std::vector<BatchResult>& results,
                                       const std::vector<FileEntry>& files) {
  // Keyed by lower-case name, so "Taxes 2025" and "taxes 2025" from two batches become one group.
  // Batches are walked in order, and the first to use a name sets its spelling, reason and
  // suggestion.
  std::map<std::string, AiGroup> table;
  for (size_t b = 0; b < batches.size(); ++b) {
    if (!results[b].ok) continue;
    const Batch& batch = batches[b];
    std::vector<bool> claimed(batch.size(), false);
    for (const ReplyGroup& rg : results[b].groups) {
      std::string name = ai_text::trim(rg.name);
      auto [it, fresh] = table.try_emplace(unicode_lower(name));
      if (fresh) {
        it->second.name = std::move(name);
        it->second.why = rg.why;
        it->second.suggest = rg.suggest;
        it->second.if_deleted = rg.if_deleted;
      }
      for (uint64_t n : rg.files) {
        // The first group to name a line keeps it, so a line listed twice is added once.
        if (n < 1 || n > batch.size() || claimed[n - 1]) continue;
        claimed[n - 1] = true;
        add_line(it->second, *batch[n - 1], files);
      }
    }
    // If the tool made a "Misc" group itself, the leftovers join it and its own texts stay. An
    // entry that ends without files is dropped below.
    auto [misc, fresh] = table.try_emplace("misc");
    if (fresh) {
      misc->second.name = "Misc";
      misc->second.why = "Files that didn't fit a clear group.";
      misc->second.suggest = "keep";
      misc->second.if_deleted = "Mixed files; check before deleting.";
    }
    for (size_t i = 0; i < batch.size(); ++i)
      if (!claimed[i]) add_line(misc->second, *batch[i], files);
  }

  std::vector<AiGroup> groups;
  for (auto& [key, g] : table)
    if (!g.paths.empty()) groups.push_back(std::move(g));
  sort_by_size(groups);
  return groups;
}

}  // namespace

// Turns files into lines, lines into batches and the answers into one list, merged again when it
// is long. 600 detailed lines make 4 batches and a total of 5, the extra step being the merge:
// progress stands at 4 of 5 when that begins and ends at 5 of 5.
std::vector<AiGroup> categorize(Provider p, bool detailed, const std::vector<FileEntry>& files,
                                const std::vector<ExistingFolder>& existing, const ProgressFn& progress,
                                const StartThread& start_thread) {
  const std::string preamble = existing_preamble(existing);
  progress(report(detailed ? "Preparing file list" : "Grouping look-alike files", 0, 1));

  const std::vector<PromptLine> lines = prompt_lines(files, detailed);
  const std::vector<Batch> batches = make_batches(lines, detailed ? 150 : 250);
  const uint64_t total = batches.size() + 1;
  progress(report("Asking " + std::string(provider_info(p).label) + " about " + std::to_string(lines.size()) +
                      (detailed ? " files" : " groups of files"),
                  0, total));

  // The values follow the order in which Shared declares its fields; the empty ones are the
  // counter, the lock and the names.
  Shared shared{preamble, !detailed, p, {}, {}, {}, progress, total};
  const std::vector<BatchResult> results = run_batches(batches, shared, start_thread);

  // One batch that answered is enough to go on. `last_error` is the last in batch order, not in
  // time. An empty file list makes no batches and ends in "nothing to sort".
  bool any = false;
  std::string last_error;
  for (const BatchResult& r : results) {
    if (r.ok)
      any = true;
    else if (!r.error.empty())
      last_error = r.error;
  }
  if (!any) throw Failure(last_error.empty() ? "nothing to sort" : last_error);

  std::vector<AiGroup> groups = join_batch_groups(batches, results, files);
  progress(report("Merging similar folders", batches.size(), total, groups));
  // The merge prompt asks for at most 15 folders, so a list that already fits is spared another
  // tool run.
  if (groups.size() >= 16) groups = merge_groups(std::move(groups), p, preamble);
  progress(report("Done", total, total, groups));
  return groups;
}

// ---- The AI organize style ----

Style ai_style(Provider p, bool detailed, const std::vector<FileEntry>& files, const std::vector<std::string>& roots,
               const std::vector<ExistingFolder>& existing, const ProgressFn& progress) {
  std::vector<AiGroup> groups = categorize(p, detailed, files, existing, progress);
  // Control characters become "-" as the planner writes them, so no folder
  // name can cut a path short or hide a line break.
  for (AiGroup& g : groups) g.name = ai_text::without_controls(g.name, "-");

  // These pointers refer into `files`, and those of `group_of` into `groups`, so neither vector
  // may change from here on.
  std::unordered_map<std::string, const FileEntry*> by_path;
  for (const FileEntry& f : files) by_path[path_key(f.path)] = &f;

  std::vector<LabeledFile> pairs;
  std::unordered_map<std::string, const std::string*> group_of;
  for (const AiGroup& g : groups) {
    for (const std::string& path : g.paths) {
      const auto it = by_path.find(path_key(path));
      if (it == by_path.end()) continue;
      pairs.push_back({it->second, g.name});
      group_of[path_key(it->second->path)] = &g.name;
    }
  }
  Style style;
  style.id = "ai";
  style.title = "AI";
  style.blurb = "Grouped by what the files are about: projects, clients, trips, tax years\xE2\x80\xA6";
  style.plan = plan_organize(pairs, roots, existing);
  style.moves = style.plan.size();

  // Gives the top folder: "Taxes / 2025" becomes "Taxes", and a name without the separator comes
  // back whole.
  const auto first_piece = [](std::string_view folder) { return folder.substr(0, folder.find(" / ")); };
  std::unordered_map<std::string, bool> top_existing;
  for (const PlanMove& m : style.plan) top_existing[std::string(first_piece(m.folder))] |= m.into_existing;

  // A group's folder is read from the first planned move of one of its files, not from the group's
  // name. A group without moves gives no folder. When two groups lead to the same folder it is
  // listed once, with the first group's texts, while count and bytes cover every move into it.
  for (const AiGroup& g : groups) {
    const PlanMove* first = nullptr;
    for (const PlanMove& m : style.plan) {
      const auto it = group_of.find(path_key(m.from));
      if (it != group_of.end() && *it->second == g.name) {
        first = &m;
        break;
      }
    }
    if (first == nullptr) continue;
    const std::string name = first->folder;
    if (std::any_of(style.folders.begin(), style.folders.end(), [&](const StyleFolder& f) { return f.name == name; }))
      continue;
    StyleFolder folder;
    folder.name = name;
    for (const PlanMove& m : style.plan) {
      if (m.folder != name) continue;
      ++folder.count;
      const auto it = by_path.find(path_key(m.from));
      if (it != by_path.end()) folder.bytes += it->second->size;
      if (folder.samples.size() < 4) folder.samples.push_back(file_name_text(m.from));
    }
    folder.why = g.why;
    folder.suggest = g.suggest;
    folder.if_deleted = g.if_deleted;
    const auto top = top_existing.find(std::string(first_piece(name)));
    folder.existing = top != top_existing.end() && top->second;
    style.folders.push_back(std::move(folder));
  }
  return style;
}

}  // namespace sk
