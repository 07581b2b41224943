# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
# Writes the licence texts of what the Windows package ships besides the program, each under a
# note of what it covers and where it came from:
#   cmake -DOUT=<dir> -DQT_VERSION=<v> -DQT_SOURCE=<debian version> -DQT_L10N=<debian version>
#         -DLGPL=<file> -DGCC_VERSION=<v> -DGCC_COPYRIGHT=<file> -DMINGW_VERSION=<v>
#         -DMINGW_COPYRIGHT=<file> -P licenses.cmake
file(MAKE_DIRECTORY ${OUT})

file(READ ${LGPL} lgpl)
file(WRITE ${OUT}/Qt.txt "\
Qt ${QT_VERSION}
======

Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll, platforms\\qwindows.dll and
styles\\qwindowsvistastyle.dll are the Qt libraries, version ${QT_VERSION}, built for
32-bit Windows without changes from Debian's source package qt6-base, version
${QT_SOURCE}. translations\\qtbase_es.qm is Qt's Spanish translation, from Debian's
package qt6-translations-l10n, version ${QT_L10N}.

They are licensed under the GNU Lesser General Public License version 3, below;
it adds to the GNU General Public License version 3, whose text is in
COPYING.txt.

Their source: on Debian, `apt-get source qt6-base=${QT_SOURCE}` (and
`apt-get source qt6-translations=${QT_L10N}`), from the Debian archive or its
snapshot of that version. The options of the Windows build are in the
program's source, scripts/windows. You may put Qt libraries of your own build,
of the same version and options, in place of these.


${lgpl}")

file(READ ${GCC_COPYRIGHT} gcc)
file(WRITE ${OUT}/GCC.txt "\
The GCC runtime
===============

libgcc and libstdc++, the runtime libraries of GCC, are linked into every
program and DLL of this package, from Debian's MinGW-w64 cross compilers
(gcc-mingw-w64, version ${GCC_VERSION}). They are licensed under the GNU
General Public License version 3 (its text is in COPYING.txt) with the GCC
Runtime Library Exception, version 3.1. Debian's copyright file of that package
follows; the exception's text is part of it.


${gcc}")

file(READ ${MINGW_COPYRIGHT} mingw)
file(WRITE ${OUT}/MinGW-w64.txt "\
The MinGW-w64 runtime and winpthreads
=====================================

MinGW-w64's winpthreads library and parts of the MinGW-w64 runtime are linked
into every program and DLL of this package. They come from Debian's package
mingw-w64, version ${MINGW_VERSION}, whose copyright file follows (winpthreads under \"Files: mingw-w64-libraries/winpthreads/*\").


${mingw}")
