// Built on macOS only (the build picks this file or this_system_linux.cpp).
#include "core/base/system_facts.hpp"

namespace sk {

const SystemFacts& this_system() { return kMacFacts; }

}  // namespace sk
