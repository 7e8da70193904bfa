#include "platform/console.h"

#include <unistd.h>

namespace quorlin::platform {

bool standard_input_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

// A POSIX program always has the outputs it was started with.
void attach_outputs_to_parent_console() {}

}  // namespace quorlin::platform
