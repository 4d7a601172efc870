# Cross build for 32-bit x86 Windows with Debian's mingw-w64 compilers.
# The -posix variants use the winpthreads threading model, which provides
# std::thread; the module links it statically (resources/windows_module.cmake).
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(PELVOR_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${PELVOR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELVOR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PELVOR_MINGW_TRIPLE}-windres)

# Libraries and headers come from the target's sysroot only; programs run
# during the build (compilers, windres, the code-page patcher) from the build
# machine.
set(CMAKE_FIND_ROOT_PATH /usr/${PELVOR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

