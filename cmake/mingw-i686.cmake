# Cross build of the 32-bit Windows DLL with Debian's MinGW-w64 i686 compilers.
# The -posix variants are used because GoogleTest needs std::mutex, which the
# -win32 thread model lacks. Everything is linked statically (libgcc, libstdc++,
# winpthread), so the binaries import only Windows system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KT48_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KT48_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KT48_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KT48_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${KT48_MINGW_PREFIX}-objdump CACHE FILEPATH "objdump of the cross toolchain")

set(CMAKE_FIND_ROOT_PATH /usr/${KT48_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# CTest runs the cross-built programs under 32-bit Wine through this wrapper.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
