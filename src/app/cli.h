#pragma once
// The program's command line for scripted maintenance: scans printed as tables
// or one JSON document, cleanup and startup changes with confirmation. No
// window, no welcome wizard; results on standard output, progress and errors on
// standard error, and the outcome in the exit code.

namespace quorlin::app {

enum ExitCode : int {
    kExitDone = 0,            // everything asked for was done
    kExitFailed = 1,          // something failed; each failure said on stderr
    kExitUsage = 2,           // bad options or names, or a change not confirmed
    kExitAlreadyRunning = 3,  // another instance holds the lock
};

// Whether the arguments ask for the command line rather than the window: any
// long option ("--..."), or one of the short ones it knows (-h, -?, -v, -y).
// Anything else opens the window, Qt's own options included in either form
// ("-style fusion", "--style=fusion", "--reverse"), which reach Qt; the command
// line passes them over.
bool wants_command_line(int argc, char** argv);

// Runs the command line to its end; answers the exit code.
int run_command_line(int argc, char** argv);

}  // namespace quorlin::app
