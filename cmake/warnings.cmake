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
  endif()
endif()
