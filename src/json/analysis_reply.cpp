/*
 * Writes an analysis as JSON text straight into a JsonWriter, without building a tree of values
 * for the whole reply first. analysis_json makes room and calls write_analysis, which opens the
 * object and hands groups, questions, top folders and styles to their own writers. The writer's
 * position matters: write_delete_group and write_question each write a complete object, while
 * write_tops adds a key with its value and so needs an object already open.
 */
#include "src/json/analysis_reply.hpp"

#include "src/json/style_reply.hpp"
#include "src/json/values.hpp"

namespace sk {

// The group's bytes and count are written as stored, not added up from the items written, so they
// can describe more than is listed: a group holding 500 items with a limit of 200 lists the first
// 200 and leaves its totals alone.
void write_delete_group(JsonWriter& out, const DeleteGroup& g, size_t items_per_group) {
  out.begin_object();
  out.member_text("id", g.id);
  out.member_text("title", g.title);
  out.member_bool("optional", g.optional);
  out.member_text("hint", g.hint);
  out.member_number("bytes", g.bytes);
  out.member_number("count", g.count);
  out.key("items").begin_array();
  // Stops at whichever ends first, the items or the limit; a limit of 0 leaves an empty array.
  for (size_t i = 0; i < g.items.size() && i < items_per_group; ++i) {
    const DeleteItem& item = g.items[i];
    out.begin_object();
    out.member_path("path", item.path);
    out.member_number("size", item.size);
    out.member_number("files", item.files);
    out.member_text("group", item.group);
    out.member_text("reason", item.reason);
    out.end_object();
  }
  out.end_array();
  out.end_object();
}

// The largest folders, as both the reply and the saved scan keep them.
void write_tops(JsonWriter& out, const std::vector<FolderSize>& tops) {
  // The folders are turned into JSON text on their own and put in as it stands, so that text has
  // to be one complete value.
  out.key("tops").raw_value(to_text(to_json(tops, FolderMark::files_only)));
}

void write_question(JsonWriter& out, const Question& q) {
  out.begin_object();
  out.member_text("id", q.id);
  out.member_text("title", q.title);
  out.member_text("detail", q.detail);
  out.member_number("count", q.count);
  out.member_number("bytes", q.bytes);
  out.key("samples").array_of_texts(q.samples);
  out.key("options").begin_array();
  for (Answer o : q.options) out.text(answer_id(o));
  out.end_array();
  // Goes through the same answer_id as the options, so the suggested answer is spelled exactly as
  // it is among them.
  out.member_text("suggested", answer_id(q.suggested));
  out.end_object();
}

void write_analysis(JsonWriter& out, const Analysis& a, size_t items_per_group) {
  out.begin_object();
  out.member_path("root", a.root);
  out.member_number("scanned_files", a.scanned_files);
  out.member_number("scanned_bytes", a.scanned_bytes);
  out.member_number("millis", a.millis);
  out.key("delete").begin_array();
  for (const DeleteGroup& g : a.delete_groups) write_delete_group(out, g, items_per_group);
  out.end_array();
  out.member_number("delete_bytes", a.delete_bytes);
  out.member_number("organize_files", a.organize_files);
  out.member_number("organize_bytes", a.organize_bytes);
  out.member_number("kept_folders", a.kept_folders);
  out.key("organize_roots").array_of_paths(a.organize_roots);
  out.key("existing").begin_array();
  for (const ExistingFolder& e : a.existing) {
    out.begin_object();
    out.member_text("name", e.name);
    out.member_path("path", e.path);
    out.member_path("root", e.root);
    out.member_number("files", e.files);
    out.key("samples").array_of_texts(e.samples);
    out.end_object();
  }
  out.end_array();
  out.member_number("kept_projects", a.kept_projects);
  out.key("questions").begin_array();
  for (const Question& q : a.questions) write_question(out, q);
  out.end_array();
  out.member_number("volume_total", a.volume_total);
  out.member_number("volume_free", a.volume_free);
  write_tops(out, a.tops);
  out.member_number("scanned_at", a.scanned_at);
  // Adds two members, "styles" and "plan_files", so it has to be called between members of the
  // open object. It can throw partway, which leaves the text unfinished.
  write_packed_styles(out, a.styles);
  out.member_bool("saved_scan", a.saved_scan);
  out.member_bool("partial", a.partial);
  out.member_number("analysis_id", a.id);
  out.end_object();
}

std::string analysis_json(const Analysis& a, size_t items_per_group) {
  JsonWriter out;
  // The styles' moves and the loose files' names are nearly all of the text:
  // room for them at once, rather than growing and copying it time and again
  // (room never written costs nothing).
  uint64_t moves = 0;
  // Summed over all styles, since each style writes its own moves even when they concern the same
  // files.
  for (const Style& s : a.styles) moves += s.moves;
  // With 10000 moves in all and 5000 loose files this reserves 1048576 + 240000 + 320000 = 1608576
  // bytes.
  out.reserve((size_t{1} << 20) + 24 * moves + 64 * a.organize_files);
  write_analysis(out, a, items_per_group);
  return out.take();
}

}  // namespace sk
