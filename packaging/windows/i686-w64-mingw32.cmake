# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
# Cross-compiling for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686). The
# posix-threads compilers: Qt needs std::thread and its kin.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(LP_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${LP_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LP_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${LP_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LP_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's runtime (libgcc, libstdc++, winpthreads) linked into every program and DLL,
# Qt's included: the program's folder then holds no DLL under the runtime's generic names,
# which a board's own MinGW-built dqw32.dll may need in versions of its own, and for 64 bits.
# (Qt's -static-runtime does this only for a static Qt.)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)
