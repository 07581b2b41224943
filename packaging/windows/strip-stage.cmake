# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
# Strips the staged programs and DLLs and keeps what was taken out beside the build, for crash
# reports: SYMBOLS/<path in the stage>.debug, each stripped file naming its own by a debug link.
#   cmake -DSTAGE=<dir> -DSYMBOLS=<dir> -DOBJCOPY=<objcopy> [-DOBJCOPY64=<objcopy>]
#         -P strip-stage.cmake
# OBJCOPY64 handles the 64-bit files (the 64-bit board host), which the 32-bit objcopy cannot
# read: the machine type in a file's PE header says which it is.
file(GLOB_RECURSE binaries RELATIVE ${STAGE} ${STAGE}/*.exe ${STAGE}/*.dll)
foreach(binary ${binaries})
    set(objcopy ${OBJCOPY})
    file(READ ${STAGE}/${binary} pe_offset OFFSET 60 LIMIT 4 HEX)
    string(REGEX REPLACE "^(..)(..)(..)(..)$" "\\4\\3\\2\\1" pe_offset "${pe_offset}")
    math(EXPR pe_offset "0x${pe_offset} + 4")
    file(READ ${STAGE}/${binary} machine OFFSET ${pe_offset} LIMIT 2 HEX)
    if(machine STREQUAL "6486" AND OBJCOPY64)
        set(objcopy ${OBJCOPY64})
    endif()
    set(debug ${SYMBOLS}/${binary}.debug)
    get_filename_component(dir ${debug} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    # objcopy writes the time into a PE file's header: the file's own time, so that staging the
    # same build again gives the same bytes.
    file(TIMESTAMP ${STAGE}/${binary} epoch "%s" UTC)
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
    execute_process(COMMAND ${objcopy} --only-keep-debug ${STAGE}/${binary} ${debug}
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${objcopy} --strip-all --add-gnu-debuglink=${debug}
                            ${STAGE}/${binary}
                    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
