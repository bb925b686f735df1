#pragma once
// The organize styles and their planner: every loose file gets a folder label,
// and the planner turns labels into concrete moves that stay inside the file's
// organize root. Pure computation; nothing here touches the disk.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/paths.hpp"
#include "core/analyze/folder_names.hpp"
#include "core/records.hpp"

namespace sk {

// ---- Organize styles ----

// The preview of one destination folder of a style.
struct StyleFolder {
  std::string name;
  uint64_t count = 0;
  uint64_t bytes = 0;
  std::vector<std::string> samples;  // at most 4 file names, in plan order
  std::string why;                   // empty in the rule styles
  std::string suggest;               // empty in the rule styles
  std::string if_deleted;            // empty in the rule styles
  bool existing = false;
};

// One planned move of one file.
struct PlanMove {
  std::string from;
  std::string to;
  std::string folder;  // the destination as the person reads it: "Images / 2024"
  bool into_existing = false;
};

// A style's moves kept by where they go rather than move by move: the rule
// styles of a home plan hundreds of thousands of moves, and writing out each
// one's two paths filled fresh memory for most of an analysis's time.
struct PlacedMoves {
  struct Target {
    std::string base;    // the destination folder
    std::string folder;  // as the person reads it
    bool into_existing = false;
  };
  // The paths the styles were planned from, shared by the styles planned together.
  std::shared_ptr<const std::vector<std::string>> files;
  std::vector<uint32_t> target;  // for each move, its place in `targets`
  std::vector<Target> targets;
  // By move, in move order: a move's name where it is not its file's own.
  std::vector<std::pair<uint32_t, std::string>> names;
};

// One organize proposal.
struct Style {
  std::string id;
  std::string title;
  std::string blurb;
  std::vector<StyleFolder> folders;  // the fullest first
  uint64_t moves = 0;
  // The moves one by one, unless `placed` holds them (its `files` set); read
  // them with for_each_move either way.
  std::vector<PlanMove> plan;
  // For each move, the position of its file in the list the style was planned
  // from, where the planner keeps it (the rule styles, which share one list):
  // the reply numbers each loose file once for every style by it. Else empty.
  std::vector<uint32_t> sources = {};
  PlacedMoves placed = {};
};

// Calls f(from, target, name) for each move of a style kept by where it goes,
// in order: its file's path, its target and its name there.
template <class F>
void for_each_placed_move(const Style& style, F&& f) {
  const PlacedMoves& p = style.placed;
  size_t named = 0;
  for (size_t k = 0; k < style.sources.size(); ++k) {
    const std::string& from = (*p.files)[style.sources[k]];
    std::string_view name;
    if (named < p.names.size() && p.names[named].first == k)
      name = p.names[named++].second;
    else
      name = path_file_name(from);
    f(std::string_view(from), p.targets[p.target[k]], name);
  }
}

// Calls f(from, to, folder, into_existing) for each move of a style, in order;
// the texts last only for the call.
template <class F>
void for_each_move(const Style& style, F&& f) {
  if (!style.placed.files) {
    for (const PlanMove& m : style.plan)
      f(std::string_view(m.from), std::string_view(m.to), std::string_view(m.folder), m.into_existing);
    return;
  }
  std::string to;
  for_each_placed_move(style, [&](std::string_view from, const PlacedMoves::Target& t, std::string_view name) {
    // As path_join puts them together.
    to.assign(t.base);
    if (!t.base.empty() && t.base.back() != '/') to.push_back('/');
    to.append(name);
    f(from, std::string_view(to), std::string_view(t.folder), t.into_existing);
  });
}

// Calls f(from, dir, name, folder, into_existing) for each move of a style, in
// order, with its `to` apart as the text before its last "/" and the name after
// it (both the whole `to` when it holds no "/"): the moves kept by where they go
// are read without putting a path together. The texts last only for the call.
template <class F>
void for_each_move_apart(const Style& style, F&& f) {
  const auto before_slash = [](std::string_view to) { return to.substr(0, to.rfind('/')); };
  const auto after_slash = [](std::string_view to) { return to.substr(to.rfind('/') + 1); };
  if (!style.placed.files) {
    for (const PlanMove& m : style.plan)
      f(std::string_view(m.from), before_slash(m.to), after_slash(m.to), std::string_view(m.folder), m.into_existing);
    return;
  }
  for_each_placed_move(style, [&](std::string_view from, const PlacedMoves::Target& t, std::string_view name) {
    // The folder's text up to where for_each_move puts the name (a name holds
    // no "/").
    std::string_view dir = t.base;
    if (dir.empty())
      dir = name;
    else if (dir.back() == '/')
      dir.remove_suffix(1);
    f(from, dir, name, std::string_view(t.folder), t.into_existing);
  });
}

// How many moves a style holds, in either form.
inline size_t move_count(const Style& style) { return style.placed.files ? style.sources.size() : style.plan.size(); }

// The path of the file a style's k-th move moves.
inline std::string_view move_source(const Style& style, size_t k) {
  return style.placed.files ? std::string_view((*style.placed.files)[style.sources[k]])
                            : std::string_view(style.plan[k].from);
}

// A style's moves one by one.
std::vector<PlanMove> style_plan(const Style& style);

// A file and the folder label it should go under; pieces of a nested label are
// separated by " / ". Only the file's `path` (and, for previews, `size`) is read.
struct LabeledFile {
  const FileEntry* file = nullptr;
  std::string label;
};

// Plans one move per pair, in pair order: into the label's folder under the
// deepest organize root holding the file, or into an existing folder of that root
// whose name equals the first piece ignoring ASCII case. Pairs outside every root,
// without a usable piece, already in place, or with a path that is not valid
// UTF-8 yield no move. Clashing targets get numbered names.
std::vector<PlanMove> plan_organize(const std::vector<LabeledFile>& pairs, const std::vector<std::string>& roots,
                                    const std::vector<ExistingFolder>& existing);

// Previews of a plan: one per destination folder text; sizes[i] is the size of the
// file that plan[i] moves. Ordered by count, largest first, then by name bytewise.
std::vector<StyleFolder> plan_previews(const std::vector<PlanMove>& plan, const std::vector<uint64_t>& sizes);

// A whole style: the plan of the pairs, its previews and its move count.
Style make_style(std::string id, std::string title, std::string blurb, const std::vector<LabeledFile>& pairs,
                 const std::vector<std::string>& roots, const std::vector<ExistingFolder>& existing);

// The four rule styles, in the order smart, type, type_year, date, built from the
// organize input with the organize roots and the existing folders sorted by path.
std::vector<Style> rule_styles(const std::vector<const FileEntry*>& input, const std::vector<std::string>& roots,
                               const std::vector<ExistingFolder>& existing);

// What the rule styles need of each file alone (its label in each style, its
// root, its path), told before planning: the analysis tells it while the copies
// among the files are still being looked for.
class RuleLabels {
 public:
  // `files` none null; read only while this is made.
  RuleLabels(const std::vector<const FileEntry*>& files, const std::vector<std::string>& roots);
  RuleLabels(RuleLabels&&) noexcept;
  ~RuleLabels();
  struct Parts;

 private:
  std::unique_ptr<Parts> parts_;
  friend std::vector<Style> rule_styles(RuleLabels labels, const std::vector<const FileEntry*>& input,
                                        const std::vector<std::string>& roots,
                                        const std::vector<ExistingFolder>& existing);
};

// The rule styles of the files labelled, with the same roots, where `input` is
// those files in the same order but for the ones it leaves out as null: the
// styles are those of the input without them.
std::vector<Style> rule_styles(RuleLabels labels, const std::vector<const FileEntry*>& input,
                               const std::vector<std::string>& roots, const std::vector<ExistingFolder>& existing);

}  // namespace sk
