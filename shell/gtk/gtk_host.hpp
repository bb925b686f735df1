#pragma once
#include <memory>

#include "shell/application.hpp"

namespace sk::shell {

// The window host on GTK 3 and WebKitGTK.
std::unique_ptr<WindowHost> make_gtk_host();

}  // namespace sk::shell
