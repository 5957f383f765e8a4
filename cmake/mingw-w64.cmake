# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads: the win32 flavour has no
# std::thread nor std::mutex). Executables are linked statically, so that they run alone, and
# their tests run under wine:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KAVORI_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KAVORI_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KAVORI_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KAVORI_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KAVORI_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static zlib (libz.a, not the import library of a zlib1.dll nobody ships).
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Vista's Winsock (WSAPoll, inet_pton) and the shell's known folders.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE NOMINMAX
                        WIN32_LEAN_AND_MEAN)

# The tests run under wine in a prefix of their own inside the build folder (made on first use,
# about ten seconds), with wine's own messages silenced.
find_program(KAVORI_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(KAVORI_WINE NAMES wine wine64)
if(KAVORI_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all
      WINEDLLOVERRIDES=mscoree,mshtml= ${KAVORI_WINE})
endif()
