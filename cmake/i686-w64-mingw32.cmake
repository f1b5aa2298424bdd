# Cross-build for 32-bit Windows with Debian's mingw-w64 (the POSIX thread
# flavour, which std::thread needs):
#
#   cmake -S . -B build-win32 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake
#
# The programs link libgcc, libstdc++, winpthread and zlib statically, so
# they run with nothing but the system's own libraries (under Wine too).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(WIRECASK_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${WIRECASK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WIRECASK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${WIRECASK_MINGW_TRIPLET}-windres)

# Libraries, headers and packages are looked for only under the mingw root
# and the prefixes given in CMAKE_PREFIX_PATH (an installed Wirecask, say):
# never among the build machine's own.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${WIRECASK_MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only (zlib's import library would need its DLL beside
# every program).
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_USE_STATIC_LIBS ON)

# Doubles computed as doubles: SSE2 arithmetic, not the x87 unit's extended
# precision, which GCC 12 keeps across C++ assignments and returns (the
# password scramble's arithmetic depends on the rounding).
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest runs the cross-built programs through Wine.
find_program(WIRECASK_WINE wine)
if(WIRECASK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WIRECASK_WINE})
endif()
