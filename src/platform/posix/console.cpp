#include "platform/console.h"

#include <unistd.h>

namespace quorlin::platform {

bool standard_input_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

}  // namespace quorlin::platform
