// Reading what the AI tools answer: the JSON in an answer, read strictly into
// the replies the grouping, the merge and the pick expect.
#include "core/ai/replies.hpp"
#include "core/ai/reply_reader.hpp"

namespace sk {

namespace {

using reply_json::Value;
using Kind = Value::Kind;

// Thrown by the readers below when a value has the wrong shape. parse_json_reply catches it and
// returns nullopt, so it stays inside this file.
struct Bad {};

std::string text_of(const Value& v) {
  if (v.kind != Kind::string) throw Bad{};
  return v.text;
}

uint64_t unsigned_of(const Value& v) {
  const std::optional<uint64_t> n = reply_json::as_unsigned(v);
  if (!n) throw Bad{};
  return *n;
}

// One item that is not an unsigned number rejects the whole reply; bad entries are not skipped.
std::vector<uint64_t> numbers_of(const Value& v) {
  if (v.kind != Kind::array) throw Bad{};
  std::vector<uint64_t> out;
  out.reserve(v.items.size());
  for (const Value& item : v.items) out.push_back(unsigned_of(item));
  return out;
}

// Reads an array by calling `read_one` on each item. The decltype only names the result type and
// does not call the reader, so an empty array works too.
template <class F>
auto list_of(const Value& v, F read_one) {
  if (v.kind != Kind::array) throw Bad{};
  std::vector<decltype(read_one(v))> out;
  out.reserve(v.items.size());
  for (const Value& item : v.items) out.push_back(read_one(item));
  return out;
}

// Positional form of a record: the values in declared order, the first
// `required` of them present, no more than `fields`.
const std::vector<Value>& positional(const Value& v, size_t required, size_t fields) {
  // The result refers into `v`, so it is valid only as long as `v` is.
  if (v.items.size() < required || v.items.size() > fields) throw Bad{};
  return v.items;
}

// Takes a group as an object or as a bare array in field order: ["Taxes", "2025 forms", [1, 4]]
// sets name, reason and files and leaves the other two fields at their defaults. Only the name is
// required in either form.
ReplyGroup read_reply_group(const Value& v) {
  ReplyGroup g;
  if (v.kind == Kind::array) {
    const auto& a = positional(v, 1, 5);
    g.name = text_of(a[0]);
    if (a.size() > 1) g.why = text_of(a[1]);
    if (a.size() > 2) g.files = numbers_of(a[2]);
    if (a.size() > 3) g.suggest = text_of(a[3]);
    if (a.size() > 4) g.if_deleted = text_of(a[4]);
    return g;
  }
  if (v.kind != Kind::object) throw Bad{};
  const Value* name = v.member("name");
  if (name == nullptr) throw Bad{};
  g.name = text_of(*name);
  if (const Value* why = v.member("why")) g.why = text_of(*why);
  const Value* files = v.member("files");
  const Value* clusters = v.member("clusters");
  // One field under two names: both at once is the field given twice.
  if (files != nullptr && clusters != nullptr) throw Bad{};
  if (const Value* numbers = files ? files : clusters) g.files = numbers_of(*numbers);
  if (const Value* s = v.member("suggest")) g.suggest = text_of(*s);
  if (const Value* d = v.member("if_deleted")) g.if_deleted = text_of(*d);
  return g;
}

// The array form needs three values because the group numbers come third, so the reason cannot be
// left out there. The object form needs only the name and the groups.
MergeFolder read_merge_folder(const Value& v) {
  MergeFolder f;
  if (v.kind == Kind::array) {
    const auto& a = positional(v, 3, 5);
    f.name = text_of(a[0]);
    f.why = text_of(a[1]);
    f.groups = numbers_of(a[2]);
    if (a.size() > 3) f.suggest = text_of(a[3]);
    if (a.size() > 4) f.if_deleted = text_of(a[4]);
    return f;
  }
  if (v.kind != Kind::object) throw Bad{};
  const Value* name = v.member("name");
  const Value* groups = v.member("groups");
  if (name == nullptr || groups == nullptr) throw Bad{};
  f.name = text_of(*name);
  f.groups = numbers_of(*groups);
  if (const Value* why = v.member("why")) f.why = text_of(*why);
  if (const Value* s = v.member("suggest")) f.suggest = text_of(*s);
  if (const Value* d = v.member("if_deleted")) f.if_deleted = text_of(*d);
  return f;
}

PickKeep read_pick_keep(const Value& v) {
  PickKeep k;
  if (v.kind == Kind::array) {
    const auto& a = positional(v, 1, 2);
    k.n = unsigned_of(a[0]);
    if (a.size() > 1) k.why = text_of(a[1]);
    return k;
  }
  if (v.kind != Kind::object) throw Bad{};
  const Value* n = v.member("n");
  if (n == nullptr) throw Bad{};
  k.n = unsigned_of(*n);
  if (const Value* why = v.member("why")) k.why = text_of(*why);
  return k;
}

// The unnamed pointer is never read; its type alone selects the overload for the reply wanted.
Reply read(const Value& v, Reply*) {
  if (v.kind != Kind::object) throw Bad{};
  const Value* groups = v.member("groups");
  if (groups == nullptr) throw Bad{};
  return Reply{list_of(*groups, read_reply_group)};
}

MergeReply read(const Value& v, MergeReply*) {
  if (v.kind != Kind::object) throw Bad{};
  const Value* folders = v.member("folders");
  if (folders == nullptr) throw Bad{};
  return MergeReply{list_of(*folders, read_merge_folder)};
}

// Only "clean" is required. A missing "summary" or "keep" leaves its field at the default, but one
// of the wrong type still rejects the reply.
PickReply read(const Value& v, PickReply*) {
  if (v.kind != Kind::object) throw Bad{};
  PickReply r;
  const Value* clean = v.member("clean");
  if (clean == nullptr) throw Bad{};
  r.clean = numbers_of(*clean);
  if (const Value* s = v.member("summary")) r.summary = text_of(*s);
  if (const Value* keep = v.member("keep")) r.keep = list_of(*keep, read_pick_keep);
  return r;
}

}  // namespace

// Cuts from the first opening brace to the last closing one, so words or a code fence around the
// JSON fall away: `Sure: {"groups":[]} Done.` leaves `{"groups":[]}`. An answer without both
// braces in that order gives nullopt, as do a failed parse and a wrong shape, so callers have one
// failure to handle.
template <class T>
std::optional<T> parse_json_reply(std::string_view answer) {
  const size_t open = answer.find('{');
  const size_t close = answer.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  const std::optional<Value> doc = reply_json::parse(answer.substr(open, close - open + 1));
  if (!doc) return std::nullopt;
  try {
    return read(*doc, static_cast<T*>(nullptr));
  } catch (const Bad&) {
    return std::nullopt;
  }
}

// The template's body is in this source file, so other files can link only to the types
// instantiated here. A new reply type needs its own `read` overload and a line here.
template std::optional<Reply> parse_json_reply<Reply>(std::string_view);
template std::optional<MergeReply> parse_json_reply<MergeReply>(std::string_view);
template std::optional<PickReply> parse_json_reply<PickReply>(std::string_view);

}  // namespace sk
