#include "src/json/style_reply.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>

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

void write_plan(JsonWriter& out, const std::vector<PlanMove>& plan) {
  out.key("plan").begin_array();
  for (const PlanMove& m : plan) {
    out.begin_object();
    out.member_path("from", m.from);
    out.member_path("to", m.to);
    out.member_text("folder", m.folder);
    out.member_bool("into_existing", m.into_existing);
    out.end_object();
  }
  out.end_array();
}

std::string_view name_of(std::string_view path) { return path.substr(path.rfind('/') + 1); }
std::string_view folder_of(std::string_view path) { return path.substr(0, path.rfind('/')); }

}  // namespace

void write_style(JsonWriter& out, const Style& style) {
  out.begin_object();
  write_style_head(out, style);
  write_plan(out, style.plan);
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
  return std::all_of(style.plan.begin(), style.plan.end(),
                     [](const PlanMove& m) { return m.to.find('/') != std::string::npos; });
}

// The members of one style, its moves packed over the numbers of the loose
// files, into the open object.
void write_packed_members(JsonWriter& out, const Style& style,
                          const std::unordered_map<std::string_view, uint64_t>& file_at) {
  write_style_head(out, style);
  std::map<std::tuple<std::string_view, std::string_view, bool>, uint64_t> target_at;
  std::vector<const PlanMove*> targets;
  std::string pairs;
  pairs.reserve(style.plan.size() * 12);
  std::vector<std::pair<uint64_t, std::string_view>> names;
  for (size_t k = 0; k < style.plan.size(); ++k) {
    const PlanMove& m = style.plan[k];
    const auto [target, new_target] =
        target_at.try_emplace({folder_of(m.to), m.folder, m.into_existing}, targets.size());
    if (new_target) targets.push_back(&m);
    append_number(pairs, file_at.at(m.from));
    append_number(pairs, target->second);
    if (name_of(m.to) != name_of(m.from)) names.emplace_back(k, name_of(m.to));
  }
  out.key("packed_plan").begin_object();
  out.key("targets").begin_array();
  for (const PlanMove* m : targets) {
    out.begin_object();
    out.member_path("dir", folder_of(m->to));
    out.member_text("folder", m->folder);
    out.member_bool("into_existing", m->into_existing);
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

std::string packed_style(const Style& style, const std::unordered_map<std::string_view, uint64_t>& file_at) {
  JsonWriter out;
  out.begin_object();
  write_packed_members(out, style, file_at);
  out.end_object();
  return out.take();
}

// The sources of packed styles, each once, numbered in the order first met.
struct SourceFiles {
  std::unordered_map<std::string_view, uint64_t> at;
  std::vector<std::string_view> list;

  void add(const Style& style) {
    for (const PlanMove& m : style.plan)
      if (at.try_emplace(m.from, list.size()).second) list.push_back(m.from);
  }
};

// Each source as its folder's position in "dirs" (null for a path without a
// "/") and its name, so the loose files' few folders travel once.
void write_plan_files(JsonWriter& out, const std::vector<std::string_view>& files) {
  std::unordered_map<std::string_view, uint64_t> dir_at;
  std::vector<std::optional<std::string_view>> dirs;
  std::optional<uint64_t> bare_at;
  std::string dir_of;
  dir_of.reserve(files.size() * 3);
  for (const std::string_view f : files) {
    uint64_t at = 0;
    if (f.find('/') == std::string_view::npos) {
      if (!bare_at) bare_at = dirs.size(), dirs.emplace_back();
      at = *bare_at;
    } else {
      const auto [it, added] = dir_at.try_emplace(folder_of(f), dirs.size());
      if (added) dirs.emplace_back(folder_of(f));
      at = it->second;
    }
    append_number(dir_of, at);
  }
  out.key("plan_files").begin_object();
  out.key("dirs").begin_array();
  for (const auto& d : dirs) d ? out.path(*d) : out.null();
  out.end_array();
  out.member_text("dir_of", dir_of);
  out.key("names").begin_array();
  for (const std::string_view f : files) out.path(name_of(f));
  out.end_array();
  out.end_object();
}

}  // namespace

void write_packed_styles(JsonWriter& out, const std::vector<Style>& styles) {
  // Every style sorts the same loose files, so each source path is written
  // once and a move names it by its position; its destination by its position
  // in the style's short list of destination folders; its new name only where
  // it differs from the file's own. Numbers travel as one text per list, which
  // the page reads far faster than as many JSON numbers.
  SourceFiles files;
  std::vector<bool> packed(styles.size());
  for (size_t i = 0; i < styles.size(); ++i) {
    packed[i] = packable(styles[i]);
    if (packed[i]) files.add(styles[i]);
  }
  // The files are numbered in style order above; each style is then written
  // on its own, at once on the process pool, and the first failure in style
  // order is the one told.
  std::vector<std::string> texts(styles.size());
  std::vector<std::exception_ptr> failed(styles.size());
  on_pool(styles.size(), [&](size_t i) {
    try {
      if (packed[i]) {
        texts[i] = packed_style(styles[i], files.at);
      } else {
        JsonWriter whole;
        whole.begin_object();
        write_style_head(whole, styles[i]);
        write_plan(whole, styles[i].plan);
        whole.end_object();
        texts[i] = whole.take();
      }
    } catch (...) {
      failed[i] = std::current_exception();
    }
  });
  for (const std::exception_ptr& e : failed)
    if (e) std::rethrow_exception(e);
  out.key("styles").begin_array();
  for (const std::string& t : texts) out.raw_value(t);
  out.end_array();
  write_plan_files(out, files.list);
}

std::string packed_style_json(const Style& style, uint64_t analysis_id) {
  JsonWriter out;
  out.begin_object();
  if (packable(style)) {
    SourceFiles files;
    files.add(style);
    write_packed_members(out, style, files.at);
    write_plan_files(out, files.list);
  } else {
    write_style_head(out, style);
    write_plan(out, style.plan);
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
