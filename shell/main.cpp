// Sweepkin's desktop program: the shell's start-up with the GTK window host.
#include "shell/gtk/gtk_host.hpp"
#include "shell/startup.hpp"

#ifndef SWEEPKIN_DEV_SERVER
#define SWEEPKIN_DEV_SERVER 0
#endif

int main(int argc, char** argv) { sk::shell::run(argc, argv, sk::shell::make_gtk_host, SWEEPKIN_DEV_SERVER != 0); }
