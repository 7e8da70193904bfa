#pragma once
#include "platform/machine.h"

namespace quorlin::platform {

// Runs real programs through QProcess: argument list, no shell, no console
// window on Windows, both outputs drained while waiting. The time limit and the
// stop flag are looked at every 50 ms; either kills the program (on Windows
// TerminateProcess) and waits for it to be gone before answering.
class QtProcessRunner : public ProcessRunner {
public:
    ProcessResult run(const ProcessRequest& request) override;
    bool start_detached(const std::string& program, const std::vector<std::string>& arguments) override;
};

// Splits a growing stdout buffer into complete lines (LF, CR LF, lone CR),
// handing each to `sink`; keeps the unfinished tail in `pending`. A lone CR at
// the very end stays pending until the next byte shows whether LF follows.
void drain_lines(std::string& pending, const std::function<void(const std::string&)>& sink, bool at_end);

}  // namespace quorlin::platform
