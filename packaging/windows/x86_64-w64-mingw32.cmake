# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix): the
# board host that loads a 64-bit dqw32.dll. It needs no Qt, only the compilers, whose runtime is
# linked in as for 32 bits (i686-w64-mingw32.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LP_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LP_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LP_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${LP_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LP_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)
