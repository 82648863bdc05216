// VantaClip Agent: the desktop application's entry.
#include "shell/shell_gtk.h"

int main(int argc, char** argv) { return shell::run(argc, argv); }
