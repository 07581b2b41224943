# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
# The registry of driver libraries: drivers/CMakeLists.txt registers each driver with one
# lp_driver() call, and everything else that differs from driver to driver follows from it.
#
# lp_driver(<name>
#     [DEFAULT]                  the driver the program's package depends on first; built into
#                                bin/ beside the program, where the others go to <build>/<name>/
#     SUMMARY <line>             the package's one-line description
#     DESCRIPTION <text>         its long description, lines of at most 80 characters
#     [PACKAGE <package>]        the Debian package, lectura-potenciales-<name> by default
#     [PKG_CONFIG <module>...]   built only where pkg-config finds all of these; each is the
#                                imported target PkgConfig::LP_<MODULE> for the folder's code
#     [BUILD_DEPENDS <deb>...]   the Debian packages that provide them (scripts/deps installs
#                                them; scripts/deps reads this keyword's line: keep them on it)
#     [LIBRARIES <deb>...]       the Debian packages of the libraries the driver links, which
#                                dpkg-shlibdeps puts in Depends (the package check expects them)
#     [SUGGESTS <deb>...]        the package's Suggests
#     [DOCS <file>...]           files of the source put in /usr/share/doc/<package>/
#     [EXAMPLES <file>...]       files put in /usr/share/doc/<package>/examples/
#     [TESTS <folder>...]        folders of tests/ added when the driver is built
#     [CHECK_ENV <VAR=VALUE>...] settings under which the packaged program opens its window on
#                                this driver with no hardware (the package check then ends it
#                                with Salir); without them, and not DEFAULT, the check only
#                                sees the driver and its libraries loaded
# )
#
# The folder drivers/<name>/ builds the library with lp_add_dqw32() (drivers/common). The
# declarations are kept in global properties LP_DRIVER_<name>_<KEYWORD>; LP_DRIVERS lists the
# names in the order of registration.

set(LP_DRIVER_PACKAGE_PREFIX lectura-potenciales)

function(lp_driver name)
    set(flags DEFAULT)
    set(single PACKAGE SUMMARY DESCRIPTION)
    set(multi PKG_CONFIG BUILD_DEPENDS LIBRARIES SUGGESTS DOCS EXAMPLES TESTS CHECK_ENV)
    cmake_parse_arguments(ARG "${flags}" "${single}" "${multi}" ${ARGN})
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "lp_driver(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT name MATCHES "^[a-z][a-z0-9]*$")
        message(FATAL_ERROR "lp_driver(${name}): a driver's name is lower-case letters and digits")
    endif()
    foreach(key SUMMARY DESCRIPTION)
        if(NOT ARG_${key})
            message(FATAL_ERROR "lp_driver(${name}): ${key} is missing")
        endif()
    endforeach()
    if(NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${name})
        message(FATAL_ERROR "lp_driver(${name}): no folder ${CMAKE_CURRENT_SOURCE_DIR}/${name}")
    endif()
    if(NOT ARG_PACKAGE)
        set(ARG_PACKAGE ${LP_DRIVER_PACKAGE_PREFIX}-${name})
    endif()
    get_property(registered GLOBAL PROPERTY LP_DRIVERS)
    if(name IN_LIST registered)
        message(FATAL_ERROR "lp_driver(${name}): registered twice")
    endif()
    if(ARG_DEFAULT)
        foreach(other IN LISTS registered)
            get_property(other_default GLOBAL PROPERTY LP_DRIVER_${other}_DEFAULT)
            if(other_default)
                message(FATAL_ERROR "lp_driver(${name}): ${other} is already the default")
            endif()
        endforeach()
    endif()

    set_property(GLOBAL APPEND PROPERTY LP_DRIVERS ${name})
    foreach(key ${flags} ${single} ${multi})
        set_property(GLOBAL PROPERTY LP_DRIVER_${name}_${key} "${ARG_${key}}")
    endforeach()
    set_property(GLOBAL PROPERTY LP_DRIVER_${name}_BUILT FALSE)

    # The drivers over Linux libraries are for Linux: on Windows the board's own dqw32.dll
    # takes the simulated board's place.
    if(WIN32 AND NOT ARG_DEFAULT)
        message(STATUS "The ${name} driver is left out: it is built for Linux only")
        return()
    endif()
    set(missing)
    if(ARG_PKG_CONFIG)
        find_package(PkgConfig QUIET)
    endif()
    foreach(module IN LISTS ARG_PKG_CONFIG)
        string(MAKE_C_IDENTIFIER "${module}" prefix)
        string(TOUPPER "LP_${prefix}" prefix)
        if(NOT TARGET PkgConfig::${prefix} AND PKG_CONFIG_FOUND)
            pkg_check_modules(${prefix} QUIET IMPORTED_TARGET GLOBAL ${module})
        endif()
        if(NOT TARGET PkgConfig::${prefix})
            list(APPEND missing ${module})
        endif()
    endforeach()
    if(missing)
        list(JOIN missing ", " missing)
        list(JOIN ARG_BUILD_DEPENDS " " debs)
        message(STATUS "The ${name} driver is left out: pkg-config finds no ${missing}"
                       " (Debian: ${debs})")
        return()
    endif()

    # lp_add_dqw32() in the folder reads which driver it builds.
    set(LP_DRIVER ${name})
    add_subdirectory(${name})
    get_property(target GLOBAL PROPERTY LP_DRIVER_${name}_TARGET)
    if(NOT target)
        message(FATAL_ERROR "drivers/${name}/ builds no library with lp_add_dqw32()")
    endif()
    set_property(GLOBAL PROPERTY LP_DRIVER_${name}_BUILT TRUE)
endfunction()

# lp_driver_get(<variable> <name> <KEYWORD>): one of a driver's declarations.
function(lp_driver_get variable name key)
    get_property(value GLOBAL PROPERTY LP_DRIVER_${name}_${key})
    set(${variable} "${value}" PARENT_SCOPE)
endfunction()

# lp_drivers(<variable> [BUILT]): the registered drivers' names, or only those built here.
function(lp_drivers variable)
    get_property(names GLOBAL PROPERTY LP_DRIVERS)
    if("BUILT" IN_LIST ARGN)
        set(built)
        foreach(name IN LISTS names)
            get_property(is_built GLOBAL PROPERTY LP_DRIVER_${name}_BUILT)
            if(is_built)
                list(APPEND built ${name})
            endif()
        endforeach()
        set(names ${built})
    endif()
    set(${variable} ${names} PARENT_SCOPE)
endfunction()
