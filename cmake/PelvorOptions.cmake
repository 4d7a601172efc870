# Build options and the warning set shared by every target of the project.

option(PELVOR_BUILD_TESTS "Build the unit and integration tests" ON)
option(PELVOR_BUILD_BENCH "Build the Google Benchmark programs" ON)
option(PELVOR_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(PELVOR_TSAN "Build everything with ThreadSanitizer" OFF)
option(PELVOR_FUZZ "Build the libFuzzer target (clang only)" OFF)

if(WIN32)
  set(_pelvor_tools_default OFF)
else()
  set(_pelvor_tools_default ON)
endif()
option(PELVOR_BUILD_TOOLS "Build pelvor-render (needs OpenImageIO and CLI11)" ${_pelvor_tools_default})

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

# Warnings are errors everywhere.
function(pelvor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion -Werror)
endfunction()

if(PELVOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
if(PELVOR_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Double-precision steps must be true double precision on 32-bit x86: use SSE2
# arithmetic rather than the x87 unit's extended registers.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$" OR (WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4))
  add_compile_options(-msse2 -mfpmath=sse)
endif()
add_compile_options(-ffp-contract=off)
