#include "platform/console.h"

#include <io.h>

#include <cstdio>

namespace quorlin::platform {

bool standard_input_is_terminal() { return _isatty(_fileno(stdin)) != 0; }

}  // namespace quorlin::platform
