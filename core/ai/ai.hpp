#pragma once
// The AI assistant: the four command-line AI tools, how they are found and run,
// the prompts put to them and how their answers are read, the grouping of loose
// files by meaning and the clean-up pick. Every failure is a Failure whose text
// the person reads.
#include "core/ai/grouping.hpp"
#include "core/ai/pick.hpp"
#include "core/ai/replies.hpp"
#include "core/ai/tools.hpp"
