// The organize planner and the four rule styles. In this order:
//   1. Where a label sends a file: the roots (`Roots`), each root's folder for
//      a label (`Destination`, `Labels`) and the planned targets' keys
//      (`TargetKeys`).
//   2. Planning: the labelled files (`LabeledInput`), their moves told on the
//      pool and their clashes in plan order (`plan_moves`), and the input
//      made from pairs or from files (`label_pairs`, `roots_of`).
//   3. A style from the plan: its folders' previews and its packed moves
//      (`previews`, `placed_style`).
//   4. The public calls: a style's moves unpacked (`style_plan`), previews
//      of a plan (`plan_previews`), `plan_organize` and `rule_styles`.
// The names it gives folders and clashing copies are in `folder_names.cpp`.
#include "core/analyze/organize.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <map>
#include <unordered_map>

#include "core/analyze/file_kinds.hpp"
#include "core/analyze/folder_names.hpp"
#include "core/analyze/smart_categories.hpp"
#include "core/base/calendar.hpp"
#include "core/base/paths.hpp"
#include "core/base/pool.hpp"
#include "core/base/text.hpp"

namespace sk {
namespace {

// path_equal, without splitting paths that are written the one way a path can be.
bool same_path(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (path_is_normal(a) && path_is_normal(b)) return false;
  return path_equal(a, b);
}

// The organize roots, each split once.
struct Roots {
  const std::vector<std::string>& paths;
  std::vector<std::vector<std::string_view>> parts;
  // Whether every root is written the one way a path can be: a path written so
  // too then lies in a root when the root's text begins it up to a "/", and no
  // path needs splitting.
  bool all_normal = true;
  explicit Roots(const std::vector<std::string>& roots) : paths(roots) {
    for (const std::string& r : roots) {
      parts.push_back(path_components(r));
      all_normal = all_normal && !r.empty() && path_is_normal(r);
    }
  }
  // The deepest root holding `path` (the first of equal depth), or paths.size()
  // for none and for a path that cannot travel as text, which stays put.
  size_t of(const std::string& path) const {
    if (!is_valid_utf8(path)) return paths.size();
    if (all_normal && path_is_normal(path)) return of_normal(path);
    const std::vector<std::string_view> p = path_components(path);
    size_t found = paths.size();
    for (size_t r = 0; r < paths.size(); ++r) {
      const auto& root = parts[r];
      if (root.size() > p.size() || !std::equal(root.begin(), root.end(), p.begin())) continue;
      if (found == paths.size() || root.size() > parts[found].size()) found = r;
    }
    return found;
  }

 private:
  // Of two normal roots that both begin a path at a "/", the longer has more
  // components.
  size_t of_normal(std::string_view path) const {
    size_t found = paths.size();
    for (size_t r = 0; r < paths.size(); ++r) {
      const std::string_view root = paths[r];
      if (!path.starts_with(root)) continue;
      const bool at_boundary = path.size() == root.size() || root.back() == '/' || path[root.size()] == '/';
      if (!at_boundary) continue;
      if (found == paths.size() || root.size() > paths[found].size()) found = r;
    }
    return found;
  }
};

// Where a label sends the files of one root: the folder's path, its text as the
// person reads it, and whether it is one of the person's own folders.
struct Destination {
  bool usable = false;
  std::string base;
  std::string folder;
  bool into_existing = false;
};

Destination destination_of(std::string_view label, const std::string& root,
                           const std::vector<ExistingFolder>& existing) {
  Destination d;
  const std::vector<std::string> pieces = folder_segments(label);
  if (pieces.empty()) return d;
  d.usable = true;
  // A root named like the label's first folder is that folder already: its
  // files belong where they are, not in a namesake inside it.
  const bool root_is_folder = ascii_iequal(path_file_name(root), pieces[0]);
  if (!root_is_folder) {
    for (const ExistingFolder& e : existing) {
      if (path_equal(e.root, root) && ascii_iequal(e.name, pieces[0])) {
        d.base = e.path;
        d.folder = e.name;
        d.into_existing = true;
        break;
      }
    }
  }
  if (!d.into_existing) {
    d.base = root_is_folder ? root : path_join(root, pieces[0]);
    d.folder = pieces[0];
  }
  for (size_t k = 1; k < pieces.size(); ++k) {
    d.base = path_join(d.base, pieces[k]);
    d.folder.append(" / ").append(pieces[k]);
  }
  return d;
}

// Each distinct label of a style once, by number: a style gives many files
// the same label, and each root's destination of a label is worked out once.
class Labels {
 public:
  uint32_t id(std::string_view text) {
    const auto it = ids_.find(text);
    if (it != ids_.end()) return it->second;
    const auto id = static_cast<uint32_t>(texts_.size());
    ids_.emplace(texts_.emplace_back(text), id);
    return id;
  }
  size_t size() const { return texts_.size(); }
  const std::string& text(uint32_t id) const { return texts_[id]; }

 private:
  std::deque<std::string> texts_;
  std::unordered_map<std::string_view, uint32_t> ids_;
};

// The keys of the planned targets, in one open-addressed table sized for the
// whole plan at once. A target is its destination folder and its name, and two
// targets are one path exactly when both folders have the same key and the
// names are the same (a name holds no "/"): a key is a folder's number and a
// view of the name, which outlives the table.
class TargetKeys {
 public:
  explicit TargetKeys(size_t most) {
    size_t room = 16;
    while (room < 2 * most) room *= 2;
    slots_.resize(room);
    keys_.reserve(most);
  }
  bool contains(uint32_t folder, std::string_view name) const {
    for (size_t i = slot_of(folder, name); slots_[i] != 0; i = (i + 1) & mask()) {
      const Key& k = keys_[slots_[i] - 1];
      if (k.folder == folder && k.size == name.size() && std::string_view(k.data, k.size) == name) return true;
    }
    return false;
  }
  // At most `most` keys, none already in.
  void insert(uint32_t folder, std::string_view name) {
    size_t i = slot_of(folder, name);
    while (slots_[i] != 0) i = (i + 1) & mask();
    keys_.push_back({name.data(), static_cast<uint32_t>(name.size()), folder});
    slots_[i] = static_cast<uint32_t>(keys_.size());
  }

 private:
  // Small, as every key of a plan has one: filling fresh memory is most of
  // what planning costs.
  struct Key {
    const char* data;
    uint32_t size;
    uint32_t folder;
  };
  size_t slot_of(uint32_t folder, std::string_view name) const {
    return (std::hash<std::string_view>{}(name) ^ (folder * 0x9E3779B97F4A7C15ull)) & mask();
  }
  size_t mask() const { return slots_.size() - 1; }
  std::vector<uint32_t> slots_;  // a position in keys_ plus one; 0 is empty
  std::vector<Key> keys_;
};

// Files with their labels by number, as the planner takes them, and their
// paths as the styles keep them.
struct LabeledInput {
  std::span<const FileEntry* const> files;
  std::vector<uint32_t> label_of;
  Labels labels;
  std::shared_ptr<const std::vector<std::string>> paths;
};

// The paths of the files, in one list the styles planned from them share.
std::shared_ptr<std::vector<std::string>> paths_of(std::span<const FileEntry* const> files) {
  auto paths = std::make_shared<std::vector<std::string>>(files.size());
  constexpr size_t kRun = 4096;
  on_pool((files.size() + kRun - 1) / kRun, [&](size_t run) {
    for (size_t i = run * kRun; i < std::min(files.size(), (run + 1) * kRun); ++i)
      if (files[i] != nullptr) (*paths)[i] = files[i]->path;
  });
  return paths;
}

// A style's moves and, for each, the number of its destination (a root's label).
struct Planned {
  std::vector<uint32_t> sources;
  std::vector<uint32_t> destinations;
  std::vector<std::pair<uint32_t, std::string>> names;
  std::vector<std::optional<Destination>> destination;  // by number, where worked out
};

// root_of[i] is the root of files[i] as Roots::of answers it. Whether a file
// moves at all is told on the process pool, in runs of files; only telling
// clashing targets apart goes in plan order, one file after another.
Planned plan_moves(const LabeledInput& input, const std::vector<size_t>& root_of, const std::vector<std::string>& roots,
                   const std::vector<ExistingFolder>& existing) {
  const size_t count = input.files.size();
  Planned out;
  // Each root's destination of each label the files carry, worked out once,
  // and its folder's key by number.
  const size_t label_count = input.labels.size();
  out.destination.resize(roots.size() * label_count);
  std::vector<uint32_t> at(count);
  std::vector<uint32_t> folder_of(out.destination.size());
  std::vector<bool> valid_base(out.destination.size());
  std::unordered_map<std::string, uint32_t> folder_keys;
  for (size_t i = 0; i < count; ++i) {
    const size_t root = root_of[i];
    if (input.files[i] == nullptr || root >= roots.size()) continue;
    at[i] = static_cast<uint32_t>(root * label_count + input.label_of[i]);
    std::optional<Destination>& d = out.destination[at[i]];
    if (d) continue;
    d = destination_of(input.labels.text(input.label_of[i]), roots[root], existing);
    folder_of[at[i]] =
        folder_keys.try_emplace(path_key(d->base), static_cast<uint32_t>(folder_keys.size())).first->second;
    valid_base[at[i]] = is_valid_utf8(d->base);
  }
  const auto destination = [&](size_t i) -> const Destination* {
    if (input.files[i] == nullptr || root_of[i] >= roots.size()) return nullptr;
    const Destination& d = *out.destination[at[i]];
    return d.usable ? &d : nullptr;
  };

  // Whether each file would move if nothing clashed, and under what name
  // where that is not its own (a name too long to take a suffix).
  enum : uint8_t { kStays, kOwnName, kLongName };
  constexpr size_t kRun = 4096;
  const size_t runs = (count + kRun - 1) / kRun;
  std::vector<uint8_t> state(count, kStays);
  // A name too long is rare: each run keeps its own, by file.
  std::vector<std::vector<std::pair<uint32_t, std::string>>> long_names(runs);
  on_pool(runs, [&](size_t run) {
    std::string to, long_name;
    for (size_t i = run * kRun; i < std::min(count, (run + 1) * kRun); ++i) {
      const Destination* d = destination(i);
      if (d == nullptr) continue;
      const std::string& from = input.files[i]->path;
      // The path is valid UTF-8, and so its name.
      const std::string_view name = path_file_name(from);
      if (name.empty()) continue;
      const bool too_long = name.size() > kMaxNameBytes;
      if (too_long) long_name = fit_name(name, "", "");
      // As path_join puts them together, in one text kept from file to file.
      to.assign(d->base);
      if (!to.empty() && to.back() != '/') to.push_back('/');
      to.append(too_long ? std::string_view(long_name) : name);
      if (same_path(to, from)) continue;
      state[i] = too_long ? kLongName : kOwnName;
      if (too_long) long_names[run].emplace_back(static_cast<uint32_t>(i), std::move(long_name));
    }
  });

  TargetKeys planned(count);
  std::deque<std::string> numbered;
  out.sources.reserve(count);
  out.destinations.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (state[i] == kStays) continue;
    const uint32_t folder = folder_of[at[i]];
    const std::string_view own = path_file_name(input.files[i]->path);
    std::string_view name = own;
    if (state[i] == kLongName) {
      // The runs' names come in file order.
      auto& run = long_names[i / kRun];
      name = std::lower_bound(run.begin(), run.end(), std::pair<uint32_t, std::string>(static_cast<uint32_t>(i), ""))
                 ->second;
    }
    bool renamed = state[i] == kLongName;
    std::string next;
    for (uint64_t n = 2; planned.contains(folder, name); ++n) {
      next = numbered_name(own, n);
      name = next;
      renamed = true;
    }
    // Valid UTF-8 joined by "/" is valid, and a folder or a name that is not
    // makes the whole not.
    if (!valid_base[at[i]] || !is_valid_utf8(name)) continue;
    if (!next.empty()) name = numbered.emplace_back(std::move(next));
    planned.insert(folder, name);
    const auto move = static_cast<uint32_t>(out.sources.size());
    if (renamed) out.names.emplace_back(move, std::string(name));
    out.sources.push_back(static_cast<uint32_t>(i));
    out.destinations.push_back(at[i]);
  }
  return out;
}

// The pairs' files go to `files`, which the input views.
LabeledInput label_pairs(const std::vector<LabeledFile>& pairs, std::vector<const FileEntry*>& files) {
  LabeledInput input;
  files.clear();
  files.reserve(pairs.size());
  input.label_of.reserve(pairs.size());
  for (const LabeledFile& p : pairs) {
    files.push_back(p.file);
    input.label_of.push_back(input.labels.id(p.label));
  }
  input.files = files;
  input.paths = paths_of(input.files);
  return input;
}

// Told on the process pool in runs of files: every style waits for it.
std::vector<size_t> roots_of(std::span<const FileEntry* const> files, const std::vector<std::string>& roots) {
  const Roots split(roots);
  std::vector<size_t> out(files.size());
  constexpr size_t kRun = 4096;
  on_pool((files.size() + kRun - 1) / kRun, [&](size_t run) {
    for (size_t i = run * kRun; i < std::min(files.size(), (run + 1) * kRun); ++i)
      out[i] = files[i] == nullptr ? roots.size() : split.of(files[i]->path);
  });
  return out;
}

// Previews of a style's moves, grouped by `folder_slot(k)`: the same number
// for every move whose folder is the same text, below `slots`.
template <class FolderSlot>
std::vector<StyleFolder> previews(const Style& style, const std::vector<uint64_t>& sizes, size_t slots,
                                  FolderSlot folder_slot) {
  std::map<std::string, StyleFolder, std::less<>> by_name;
  std::vector<StyleFolder*> slot(slots, nullptr);
  size_t k = 0;
  for_each_move_apart(style, [&](std::string_view from, std::string_view, std::string_view, std::string_view folder,
                                 bool into_existing) {
    StyleFolder*& f = slot[folder_slot(k)];
    if (f == nullptr) {
      auto it = by_name.find(folder);
      if (it == by_name.end()) {
        StyleFolder fresh;
        fresh.name = folder;
        it = by_name.emplace(std::string(folder), std::move(fresh)).first;
      }
      f = &it->second;
    }
    f->count += 1;
    f->bytes += k < sizes.size() ? sizes[k] : 0;
    if (into_existing) f->existing = true;
    if (f->samples.size() < 4) f->samples.push_back(lossy_utf8(path_file_name(from)));
    ++k;
  });
  std::vector<StyleFolder> out;
  out.reserve(by_name.size());
  for (auto& [name, f] : by_name) out.push_back(std::move(f));
  std::stable_sort(out.begin(), out.end(),
                   [](const StyleFolder& a, const StyleFolder& b) { return a.count > b.count; });
  return out;
}

// A whole style from files whose roots are known, its moves kept by where
// they go.
Style placed_style(const char* id, const char* title, const char* blurb, const LabeledInput& input,
                   const std::vector<size_t>& root_of, const std::vector<std::string>& roots,
                   const std::vector<ExistingFolder>& existing) {
  Style style;
  style.id = id;
  style.title = title;
  style.blurb = blurb;
  Planned planned = plan_moves(input, root_of, roots, existing);
  // The destinations the moves go to, each once.
  PlacedMoves& placed = style.placed;
  std::vector<uint32_t> target_of(planned.destination.size(), UINT32_MAX);
  placed.target.reserve(planned.destinations.size());
  for (uint32_t d : planned.destinations) {
    if (target_of[d] == UINT32_MAX) {
      target_of[d] = static_cast<uint32_t>(placed.targets.size());
      const Destination& dest = *planned.destination[d];
      placed.targets.push_back({dest.base, dest.folder, dest.into_existing});
    }
    placed.target.push_back(target_of[d]);
  }
  placed.names = std::move(planned.names);
  placed.files = input.paths;
  style.sources = std::move(planned.sources);
  style.moves = style.sources.size();

  std::vector<uint64_t> sizes;
  sizes.reserve(style.sources.size());
  for (uint32_t s : style.sources) sizes.push_back(input.files[s]->size);
  // Destinations of one folder text share its preview.
  style.folders = previews(style, sizes, placed.targets.size(), [&](size_t k) { return placed.target[k]; });
  return style;
}

const char* const kMonthNames[12] = {"01 January",   "02 February", "03 March",    "04 April",
                                     "05 May",       "06 June",     "07 July",     "08 August",
                                     "09 September", "10 October",  "11 November", "12 December"};

}  // namespace

std::vector<PlanMove> style_plan(const Style& style) {
  if (!style.placed.files) return style.plan;
  std::vector<PlanMove> plan;
  plan.reserve(style.moves);
  for_each_move(style, [&](std::string_view from, std::string_view to, std::string_view folder, bool into_existing) {
    plan.push_back(PlanMove{std::string(from), std::string(to), std::string(folder), into_existing});
  });
  return plan;
}

std::vector<PlanMove> plan_organize(const std::vector<LabeledFile>& pairs, const std::vector<std::string>& roots,
                                    const std::vector<ExistingFolder>& existing) {
  std::vector<const FileEntry*> files;
  const LabeledInput input = label_pairs(pairs, files);
  return style_plan(placed_style("", "", "", input, roots_of(input.files, roots), roots, existing));
}

std::vector<StyleFolder> plan_previews(const std::vector<PlanMove>& plan, const std::vector<uint64_t>& sizes) {
  // Each folder text by number, in order of first sight.
  std::unordered_map<std::string_view, size_t> slot_of;
  std::vector<size_t> slots;
  slots.reserve(plan.size());
  for (const PlanMove& m : plan) slots.push_back(slot_of.try_emplace(m.folder, slot_of.size()).first->second);
  Style style;
  style.plan = plan;
  return previews(style, sizes, slot_of.size(), [&](size_t i) { return slots[i]; });
}

Style make_style(std::string id, std::string title, std::string blurb, const std::vector<LabeledFile>& pairs,
                 const std::vector<std::string>& roots, const std::vector<ExistingFolder>& existing) {
  std::vector<const FileEntry*> files;
  const LabeledInput input = label_pairs(pairs, files);
  return placed_style(id.c_str(), title.c_str(), blurb.c_str(), input, roots_of(input.files, roots), roots, existing);
}

namespace {

struct Rule {
  const char* id;
  const char* title;
  const char* blurb;
};
const Rule kRules[] = {
    {"smart", "Smart", "Grouped by what the files are: screenshots, invoices, photos, books\xE2\x80\xA6"},
    {"type", "By type", "One folder per kind of file: Images, Videos, Documents\xE2\x80\xA6"},
    {"type_year", "Type, then year", "Images/2024, Documents/2026 \xE2\x80\x94 easy to find old things."},
    {"date", "By date", "A timeline: 2026 / 11 November."},
};

}  // namespace

struct RuleLabels::Parts {
  std::vector<size_t> root_of;
  std::shared_ptr<std::vector<std::string>> paths;
  Labels labels[4];
  std::vector<uint32_t> label_of[4];
};

RuleLabels::RuleLabels(const std::vector<const FileEntry*>& input, const std::vector<std::string>& roots)
    : parts_(std::make_unique<Parts>()) {
  Parts& parts = *parts_;
  // Every style sorts the same files: each file's root is found once. The four
  // styles only read the input, and each is labelled on the process pool.
  parts.root_of = roots_of(input, roots);
  parts.paths = paths_of(input);
  on_pool(4, [&](size_t r) {
    // The files' labels are told on the pool in runs of files, each run
    // numbering its own labels; the runs' labels are then numbered in run
    // order, so each label gets the number it would get file by file.
    constexpr size_t kRun = 4096;
    const size_t runs = (input.size() + kRun - 1) / kRun;
    std::vector<Labels> run_labels(runs);
    std::vector<std::vector<uint32_t>> run_label_of(runs);
    on_pool(runs, [&](size_t run) {
      // A label is put together in one text, kept only when it is new.
      std::string label, lower;
      char digits[24];
      const auto year_text = [&](uint64_t modified) {
        const auto end = std::to_chars(digits, digits + sizeof digits, utc_year_month(modified).year).ptr;
        return std::string_view(digits, static_cast<size_t>(end - digits));
      };
      const size_t last = std::min(input.size(), (run + 1) * kRun);
      run_label_of[run].reserve(last - run * kRun);
      for (size_t i = run * kRun; i < last; ++i) {
        const FileEntry* f = input[i];
        label.clear();
        switch (r) {
          case 0: label = smart_category_of_path(f->path, lower); break;
          case 1: label = kind_of_path(f->path); break;
          case 2:
            label.append(kind_of_path(f->path)).append(" / ");
            if (f->modified == 0)
              label.append("Unknown date");
            else
              label.append(year_text(f->modified));
            break;
          default:
            if (f->modified == 0) {
              label = "Unknown date";
            } else {
              label.append(year_text(f->modified)).append(" / ");
              label.append(kMonthNames[utc_year_month(f->modified).month - 1]);
            }
        }
        run_label_of[run].push_back(run_labels[run].id(label));
      }
    });
    std::vector<uint32_t>& label_of = parts.label_of[r];
    label_of.reserve(input.size());
    std::vector<uint32_t> number;
    for (size_t run = 0; run < runs; ++run) {
      number.clear();
      for (uint32_t l = 0; l < run_labels[run].size(); ++l)
        number.push_back(parts.labels[r].id(run_labels[run].text(l)));
      for (uint32_t l : run_label_of[run]) label_of.push_back(number[l]);
    }
  });
}

RuleLabels::RuleLabels(RuleLabels&&) noexcept = default;
RuleLabels::~RuleLabels() = default;

std::vector<Style> rule_styles(RuleLabels labels, const std::vector<const FileEntry*>& input,
                               const std::vector<std::string>& roots, const std::vector<ExistingFolder>& existing) {
  RuleLabels::Parts& parts = *labels.parts_;
  // A file left out keeps its place, but not its path.
  for (size_t i = 0; i < input.size(); ++i)
    if (input[i] == nullptr) std::string().swap((*parts.paths)[i]);
  const std::shared_ptr<const std::vector<std::string>> paths = std::move(parts.paths);
  std::vector<Style> styles(4);
  on_pool(4, [&](size_t r) {
    LabeledInput labeled;
    labeled.files = input;
    labeled.paths = paths;
    labeled.labels = std::move(parts.labels[r]);
    labeled.label_of = std::move(parts.label_of[r]);
    styles[r] = placed_style(kRules[r].id, kRules[r].title, kRules[r].blurb, labeled, parts.root_of, roots, existing);
  });
  return styles;
}

std::vector<Style> rule_styles(const std::vector<const FileEntry*>& input, const std::vector<std::string>& roots,
                               const std::vector<ExistingFolder>& existing) {
  return rule_styles(RuleLabels(input, roots), input, roots, existing);
}

}  // namespace sk
