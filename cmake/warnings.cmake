# The warnings every target of ours is built with, as one interface target.
# QUORLIN_WERROR turns them into errors (scripts/test sets it).
option(QUORLIN_WERROR "Treat compiler warnings as errors" OFF)
if(NOT TARGET quorlin_warnings)
  add_library(quorlin_warnings INTERFACE)
  target_compile_options(quorlin_warnings INTERFACE
    $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual>
    $<$<CXX_COMPILER_ID:MSVC>:/W4 /permissive- /utf-8>)
  if(QUORLIN_WERROR)
    target_compile_options(quorlin_warnings INTERFACE
      $<$<CXX_COMPILER_ID:GNU,Clang>:-Werror>
      $<$<CXX_COMPILER_ID:MSVC>:/WX>)
    # GCC 12, when it optimises, reports overflows inside libstdc++'s own string
    # code ("a" + std::string): false alarms of that release, shown but not fatal.
    target_compile_options(quorlin_warnings INTERFACE
      $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-error=array-bounds -Wno-error=stringop-overflow -Wno-error=restrict>)
  endif()
endif()
