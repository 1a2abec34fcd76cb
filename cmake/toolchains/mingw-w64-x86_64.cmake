# Cross build for Windows x86-64 with Debian's MinGW-w64 GCC. The "-posix" compilers are named
# explicitly: the "-win32" threading variant has no std::thread or std::mutex in GCC 12, and the
# plain names follow whatever update-alternatives last chose.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the MinGW sysroot and the project's own Windows libraries
# (scripts/windows-deps), never from the build machine's /usr.
set(WRENLOW_WINDOWS_DEPS_PREFIX "" CACHE PATH "Prefix of the Windows third-party libraries (scripts/windows-deps)")
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw} ${WRENLOW_WINDOWS_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program links the C and C++ runtimes and winpthread statically, so a built .exe runs on a
# bare Windows (and under Wine) without MinGW's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
