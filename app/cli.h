#pragma once

namespace vornquist {

// vornquist-cli: the run pipeline without a window, for scheduled jobs, scripts and remote machines.
// The options fill the same form as the window, the same checks run, and the log lines come out on
// standard output exactly as the window's console shows them. Takes the program's own arguments and
// returns its exit status.
int run_cli(int argc, char** argv);

}  // namespace vornquist
