#pragma once
// One request line of the headless driver, read apart from running it so the
// reader can be tested and fuzzed on its own.
#include <string>
#include <string_view>
#include <variant>

#include "src/json/values.hpp"

namespace sk::invoke {

struct Request {
  json::value id;  // null when the line gave none
  std::string cmd;
  json::value args;  // an empty object when none was given
};

// The refusal of a line: the id to answer (null when unknown) and the text.
struct Refusal {
  json::value id;
  std::string text;
};

// Nothing for a blank line; otherwise the request or why it is refused.
inline std::variant<std::monostate, Request, Refusal> read_request_line(std::string_view text) {
  if (text.find_first_not_of(" \t\r") == std::string_view::npos) return std::monostate{};
  boost::system::error_code ec;
  json::value request = json::parse(text, ec);
  if (ec || !request.is_object())
    return Refusal{nullptr, "invalid request: " + (ec ? ec.message() : std::string("not an object"))};
  const auto& obj = request.get_object();
  json::value id = obj.contains("id") ? obj.at("id") : json::value(nullptr);
  const auto* cmd = obj.if_contains("cmd");
  if (cmd == nullptr || !cmd->is_string()) return Refusal{id, "invalid request: \"cmd\" must be a string"};
  Request r;
  r.id = std::move(id);
  r.cmd = std::string(cmd->get_string());
  if (const auto* args = obj.if_contains("args")) {
    r.args = *args;
  } else {
    r.args = json::object();
  }
  return r;
}

}  // namespace sk::invoke
