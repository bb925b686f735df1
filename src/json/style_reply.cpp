#include "src/json/style_reply.hpp"

namespace sk {

void write_style(JsonWriter& out, const Style& style) {
  out.begin_object();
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
  out.key("plan").begin_array();
  for (const PlanMove& m : style.plan) {
    out.begin_object();
    out.member_path("from", m.from);
    out.member_path("to", m.to);
    out.member_text("folder", m.folder);
    out.member_bool("into_existing", m.into_existing);
    out.end_object();
  }
  out.end_array();
  out.end_object();
}

std::string style_json(const Style& style) {
  JsonWriter out;
  write_style(out, style);
  return out.take();
}

}  // namespace sk
