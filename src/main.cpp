// VantaClip Agent: the desktop application's entry.
#include "app/shell/shell_gtk.h"

int main(int argc, char** argv) { return app::shell::run(argc, argv); }
