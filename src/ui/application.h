#pragma once
// The program's start-up: logger, elevation on Windows, the process-wide
// services, the single-instance lock, the interface language, then the Qt
// application, themed as a whole, with the main window. Answers the process
// exit code.

namespace quorlin::ui {

int run_application(int argc, char** argv);

}  // namespace quorlin::ui
