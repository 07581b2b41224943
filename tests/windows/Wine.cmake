# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
# The cross-built tests run under Wine: every test program through CMake's emulator (wine-run,
# in the build's own Wine prefix), after the prefix has been made once.
find_program(LP_WINE wine REQUIRED)
set(LP_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
find_path(LP_WINE_FONTS tahoma.ttf PATHS /usr/share/wine/fonts /usr/lib/wine/fonts NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
# In Wine, the Linux root is drive Z:.
set(LP_WINE_BIN_DIR "Z:${LP_BIN_DIR}")
set(LP_WINEPATH "${LP_WINE_BIN_DIR};Z:${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}")
set(LP_WINE_DISPLAY ${CMAKE_BINARY_DIR}/wine-display)
set(LP_WINE_QT_PLUGINS "Z:${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(LP_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
set(CMAKE_CROSSCOMPILING_EMULATOR ${LP_WINE_RUN})

# The tests share an X server and a Wine prefix, made before them (the first start of a prefix
# takes half a minute) and ended after them.
set(lp_wine_session ${CMAKE_CURRENT_LIST_DIR}/wine-session)
add_test(NAME wine_start COMMAND ${lp_wine_session} start ${LP_WINE_DISPLAY})
add_test(NAME wine_stop COMMAND ${lp_wine_session} stop ${LP_WINE_DISPLAY})
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)

# A test program run under Wine: it sees the build's folders as Windows paths.
function(lp_wine_test name)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600)
    # Qt's offscreen platform draws text with the fonts of a folder: Wine's own.
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "LP_BIN_DIR=${LP_WINE_BIN_DIR}"
                 "QT_QPA_FONTDIR=Z:${LP_WINE_FONTS}")
endfunction()
