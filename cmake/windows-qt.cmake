# SPDX-License-Identifier: GPL-3.0-or-later
# The whole program for 64-bit Windows, window included, against Qt for
# Windows as scripts/qt-windows builds it:
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/windows-qt.cmake \
#         -DTERVU_QT_WINDOWS_PREFIX=$(scripts/qt-windows)
# Qt's own toolchain file finds its packages and the host's tools (moc, rcc,
# uic from Debian's Qt of the same version); it loads ours for the compiler.
if(NOT TERVU_QT_WINDOWS_PREFIX)
  message(FATAL_ERROR "TERVU_QT_WINDOWS_PREFIX is not set: pass -DTERVU_QT_WINDOWS_PREFIX=$(scripts/qt-windows)")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TERVU_QT_WINDOWS_PREFIX)
set(QT_CHAINLOAD_TOOLCHAIN_FILE "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake")
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
include("${TERVU_QT_WINDOWS_PREFIX}/lib/cmake/Qt6/qt.toolchain.cmake")
# Qt's DLLs and the program share one C++ runtime (libstdc++-6.dll), which
# goes into the package beside them: no static copy in the program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "")
set(TERVU_WITH_QT ON CACHE BOOL "Build the window and everything else that needs Qt 6")
