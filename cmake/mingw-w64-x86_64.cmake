# SPDX-License-Identifier: GPL-3.0-or-later
# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-mingw -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# Builds the converter link, its tests and tervu12-read.exe, without Qt. With
# Wine installed, ctest runs the tests under it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(tervu_mingw x86_64-w64-mingw32)
# The posix thread model gives the standard library its threads and mutexes.
find_program(CMAKE_C_COMPILER NAMES ${tervu_mingw}-gcc-posix ${tervu_mingw}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${tervu_mingw}-g++-posix ${tervu_mingw}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${tervu_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${tervu_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe each: no compiler runtime DLLs to ship or to find.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(TERVU_WINE NAMES wine)
if(TERVU_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TERVU_WINE})
endif()
