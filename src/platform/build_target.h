#pragma once
// What this binary was compiled for. The one place above the backends that asks
// the compiler about the operating system; everything else branches on these
// constants (if constexpr), so both sides are always compiled and checked.

#ifndef _WIN32
#include <unistd.h>
#endif

namespace quorlin::platform {

#ifdef _WIN32
inline constexpr bool kBuiltForWindows = true;
// Windows asks IsUserAnAdmin through the seam instead.
inline bool host_effective_user_is_root() { return false; }
#else
inline constexpr bool kBuiltForWindows = false;
inline bool host_effective_user_is_root() { return ::geteuid() == 0; }
#endif

}  // namespace quorlin::platform
