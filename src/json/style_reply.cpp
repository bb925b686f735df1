// The organize styles in a reply. In this order:
//   1. A style whole, its moves as objects (`write_style`).
//   2. A style packed: its moves' files numbered in the reply's one list of
//      them (`FileNumbers`), its members over those numbers
//      (`write_packed_members`, `packed_style`), and the list itself, each
//      file as its folder's position and its name (`write_plan_files`).
//   3. The calls: every style of an analysis (`write_packed_styles`), one
//      AI style packed (`packed_style_json`) or whole (`style_json`).
#include "src/json/style_reply.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/pool.hpp"

namespace sk {
namespace {

// The keys every form of a Style shares: id, title, blurb, folders, moves.
void write_style_head(JsonWriter& out, const Style& style) {
  out.member_text("id", style.id);
  out.member_text("title", style.title);
  out.member_text("blurb", style.blurb);
  out.key("folders").begin_array();
  for (const StyleFolder& f : style.folders) {
    out.begin_object();
    out.member_text("name", f.name);
    out.member_number("count", f.count);
    out.member_number("bytes", f.bytes);
    out.key("samples").array_of_texts(f.samples);
    if (!f.why.empty()) out.member_text("why", f.why);
    if (!f.suggest.empty()) out.member_text("suggest", f.suggest);
    if (!f.if_deleted.empty()) out.member_text("if_deleted", f.if_deleted);
    out.member_bool("existing", f.existing);
    out.end_object();
  }
  out.end_array();
  out.member_number("moves", style.moves);
}

void write_plan(JsonWriter& out, const Style& style) {
  out.key("plan").begin_array();
  for_each_move(style, [&](std::string_view from, std::string_view to, std::string_view folder, bool into_existing) {
    out.begin_object();
    out.member_path("from", from);
    out.member_path("to", to);
    out.member_text("folder", folder);
    out.member_bool("into_existing", into_existing);
    out.end_object();
  });
  out.end_array();
}

std::string_view name_of(std::string_view path) { return path.substr(path.rfind('/') + 1); }
std::string_view folder_of(std::string_view path) { return path.substr(0, path.rfind('/')); }

}  // namespace

void write_style(JsonWriter& out, const Style& style) {
  out.begin_object();
  write_style_head(out, style);
  write_plan(out, style);
  out.end_object();
}

namespace {

void append_number(std::string& out, uint64_t n) {
  if (!out.empty()) out += ' ';
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// The page puts `to` together again as its folder, "/" and its name, which
// needs a "/" in it; the planner always gives one, and a plan without is
// written whole.
bool packable(const Style& style) {
  // A move kept by where it goes has its folder, "/" and its name: a "/" unless
  // the folder is empty.
  if (style.placed.files)
    return std::all_of(style.placed.targets.begin(), style.placed.targets.end(),
                       [](const PlacedMoves::Target& t) { return !t.base.empty(); });
  bool all = true;
  for_each_move(style, [&](std::string_view, std::string_view to, std::string_view, bool) {
    all = all && to.find('/') != std::string_view::npos;
  });
  return all;
}

// The number of each style's moves' files in the reply's one list of them.
// The rule styles keep where each move's file stands in the list they were all
// planned from, which numbers a file without reading its path again; a move's
// path is still compared with the file first given that number. Else a file is
// numbered by its path.
class FileNumbers {
 public:
  FileNumbers(const std::vector<Style>& styles, const std::vector<bool>& packed) {
    by_source_ = number_by_source(styles, packed);
    if (!by_source_)
      for (size_t i = 0; i < styles.size(); ++i)
        if (packed[i]) number_by_path(styles[i]);
  }
  // One style alone, as an AI sort answers it: its files by their paths.
  explicit FileNumbers(const Style& style) { number_by_path(style); }
  const std::vector<std::string_view>& files() const { return files_; }
  // The number of the file of a style's k-th move, `from`.
  uint64_t of(const Style& style, size_t k, std::string_view from) const {
    return by_source_ ? number_[style.sources[k]] : at_.at(from);
  }

 private:
  bool number_by_source(const std::vector<Style>& styles, const std::vector<bool>& packed) {
    size_t most = 0;
    for (size_t i = 0; i < styles.size(); ++i) {
      if (!packed[i]) continue;
      if (styles[i].sources.size() != move_count(styles[i])) return false;
      for (uint32_t s : styles[i].sources) most = std::max<size_t>(most, s + size_t{1});
    }
    constexpr uint32_t kNone = UINT32_MAX;
    number_.assign(most, kNone);
    bool agree = true;
    for (size_t i = 0; i < styles.size() && agree; ++i) {
      if (!packed[i]) continue;
      for (size_t k = 0; k < move_count(styles[i]) && agree; ++k) {
        const std::string_view from = move_source(styles[i], k);
        uint32_t& n = number_[styles[i].sources[k]];
        if (n == kNone) {
          n = static_cast<uint32_t>(files_.size());
          files_.push_back(from);
        } else if (files_[n] != from) {
          agree = false;
        }
      }
    }
    if (!agree) {
      number_.clear();
      files_.clear();
    }
    return agree;
  }
  void number_by_path(const Style& style) {
    for (size_t k = 0; k < move_count(style); ++k) {
      const std::string_view from = move_source(style, k);
      if (at_.try_emplace(from, files_.size()).second) files_.push_back(from);
    }
  }

  bool by_source_ = false;
  std::vector<uint32_t> number_;                       // by source
  std::unordered_map<std::string_view, uint64_t> at_;  // by path
  std::vector<std::string_view> files_;
};

// The members of one style, its moves packed over the numbers of the loose
// files, into the open object.
void write_packed_members(JsonWriter& out, const Style& style, const FileNumbers& numbers) {
  write_style_head(out, style);
  // A target is its folder, the folder's text and whether it is the person's
  // own; a style has few, found by the text, which tells them apart nearly
  // always.
  struct Target {
    std::string dir;
    std::string folder;
    bool into_existing;
  };
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::vector<uint64_t>, TextHash, std::equal_to<>> targets_of_folder;
  std::vector<Target> targets;
  std::string pairs;
  pairs.reserve(style.moves * 12);
  std::vector<std::pair<uint64_t, std::string>> names;
  // A move kept by where it goes names its place among the style's targets,
  // each of which is found once.
  constexpr uint64_t kUnseen = UINT64_MAX;
  std::vector<uint64_t> target_of_placed(style.placed.files ? style.placed.targets.size() : 0, kUnseen);
  size_t k = 0;
  for_each_move_apart(style, [&](std::string_view from, std::string_view dir, std::string_view name,
                                 std::string_view folder, bool into_existing) {
    uint64_t* placed = style.placed.files ? &target_of_placed[style.placed.target[k]] : nullptr;
    uint64_t target = 0;
    if (placed != nullptr && *placed != kUnseen) {
      target = *placed;
    } else {
      auto found = targets_of_folder.find(folder);
      if (found == targets_of_folder.end()) found = targets_of_folder.emplace(folder, std::vector<uint64_t>()).first;
      std::vector<uint64_t>& same_text = found->second;
      const auto same = std::find_if(same_text.begin(), same_text.end(), [&](uint64_t t) {
        return targets[t].into_existing == into_existing && targets[t].dir == dir;
      });
      if (same != same_text.end()) {
        target = *same;
      } else {
        target = targets.size();
        same_text.push_back(target);
        targets.push_back({std::string(dir), std::string(folder), into_existing});
      }
      if (placed != nullptr) *placed = target;
    }
    append_number(pairs, numbers.of(style, k, from));
    append_number(pairs, target);
    if (name != name_of(from)) names.emplace_back(k, name);
    ++k;
  });
  out.key("packed_plan").begin_object();
  out.key("targets").begin_array();
  for (const Target& t : targets) {
    out.begin_object();
    out.member_path("dir", t.dir);
    out.member_text("folder", t.folder);
    out.member_bool("into_existing", t.into_existing);
    out.end_object();
  }
  out.end_array();
  out.member_text("moves", pairs);
  out.key("names").begin_array();
  for (const auto& [k, name] : names) {
    out.begin_array();
    out.number(k);
    out.path(name);
    out.end_array();
  }
  out.end_array();
  out.end_object();
}

std::string packed_style(const Style& style, const FileNumbers& numbers) {
  JsonWriter out;
  out.reserve(65536 + 16 * style.moves);
  out.begin_object();
  write_packed_members(out, style, numbers);
  out.end_object();
  return out.take();
}

// Each source as its folder's position in "dirs" (null for a path without a
// "/") and its name, so the loose files' few folders travel once.
void write_plan_files_value(JsonWriter& out, const std::vector<std::string_view>& files) {
  std::unordered_map<std::string_view, uint64_t> dir_at;
  std::vector<std::optional<std::string_view>> dirs;
  std::optional<uint64_t> bare_at;
  std::string dir_of;
  dir_of.reserve(files.size() * 3);
  std::optional<std::string_view> last_dir;
  uint64_t last_at = 0;
  for (const std::string_view f : files) {
    uint64_t at = 0;
    if (f.find('/') == std::string_view::npos) {
      if (!bare_at) bare_at = dirs.size(), dirs.emplace_back();
      at = *bare_at;
    } else if (folder_of(f) == last_dir) {
      // Files come mostly folder by folder.
      at = last_at;
    } else {
      const auto [it, added] = dir_at.try_emplace(folder_of(f), dirs.size());
      if (added) dirs.emplace_back(folder_of(f));
      at = it->second;
      last_dir = folder_of(f);
      last_at = at;
    }
    append_number(dir_of, at);
  }
  out.begin_object();
  out.key("dirs").begin_array();
  for (const auto& d : dirs) d ? out.path(*d) : out.null();
  out.end_array();
  out.member_text("dir_of", dir_of);
  out.key("names").begin_array();
  for (const std::string_view f : files) out.path(name_of(f));
  out.end_array();
  out.end_object();
}

void write_plan_files(JsonWriter& out, const std::vector<std::string_view>& files) {
  out.key("plan_files");
  write_plan_files_value(out, files);
}

}  // namespace

void write_packed_styles(JsonWriter& out, const std::vector<Style>& styles) {
  // Every style sorts the same loose files, so each source path is written
  // once and a move names it by its position; its destination by its position
  // in the style's short list of destination folders; its new name only where
  // it differs from the file's own. Numbers travel as one text per list, which
  // the page reads far faster than as many JSON numbers.
  std::vector<bool> packed(styles.size());
  for (size_t i = 0; i < styles.size(); ++i) packed[i] = packable(styles[i]);
  const FileNumbers numbers(styles, packed);
  const std::vector<std::string_view>& files = numbers.files();
  // The files are numbered in style order above; each style is then written
  // on its own, at once on the process pool, beside the list of files, and the
  // first failure in the order of the reply is the one told.
  std::string files_text;
  std::exception_ptr files_failed;
  PoolTask plan_files([&] {
    try {
      JsonWriter w;
      w.reserve(32 * files.size() + 4096);
      write_plan_files_value(w, files);
      files_text = w.take();
    } catch (...) {
      files_failed = std::current_exception();
    }
  });
  plan_files.start();
  std::vector<std::string> texts(styles.size());
  std::vector<std::exception_ptr> failed(styles.size());
  on_pool(styles.size(), [&](size_t i) {
    try {
      if (packed[i]) {
        texts[i] = packed_style(styles[i], numbers);
      } else {
        JsonWriter whole;
        whole.begin_object();
        write_style_head(whole, styles[i]);
        write_plan(whole, styles[i]);
        whole.end_object();
        texts[i] = whole.take();
      }
    } catch (...) {
      failed[i] = std::current_exception();
    }
  });
  plan_files.wait();
  for (const std::exception_ptr& e : failed)
    if (e) std::rethrow_exception(e);
  out.key("styles").begin_array();
  for (const std::string& t : texts) out.raw_value(t);
  out.end_array();
  if (files_failed) std::rethrow_exception(files_failed);
  out.key("plan_files").raw_value(files_text);
}

std::string packed_style_json(const Style& style, uint64_t analysis_id) {
  JsonWriter out;
  out.begin_object();
  if (packable(style)) {
    const FileNumbers numbers(style);
    write_packed_members(out, style, numbers);
    write_plan_files(out, numbers.files());
  } else {
    write_style_head(out, style);
    write_plan(out, style);
  }
  if (analysis_id != 0) out.member_number("analysis_id", analysis_id);
  out.end_object();
  return out.take();
}

std::string style_json(const Style& style) {
  JsonWriter out;
  write_style(out, style);
  return out.take();
}

}  // namespace sk
