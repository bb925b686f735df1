// Built on Linux only (the build picks this file or this_system_macos.cpp).
#include "core/base/system_facts.hpp"

namespace sk {

const SystemFacts& this_system() { return kLinuxFacts; }

}  // namespace sk
