#pragma once
// What the clean-up commands read from their arguments, shared with the fuzz
// target of the argument readers.
#include "src/cleanup/carry_out.hpp"

namespace sk {

class Args;

// The request from a command's arguments "moves", "removes", "restGroups" and,
// optionally, "style" with "analysisId", with the router's error texts.
PlanRequest read_plan_request(const Args& args);

}  // namespace sk
