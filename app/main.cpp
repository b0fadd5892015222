// app: the web console service (systemd unit wexo-web).
#include "console.h"

int main(int argc, char** argv) { return wexo::run_console(argc, argv); }
