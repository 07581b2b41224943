# SPDX-License-Identifier: GPL-3.0-or-later
# Strips the staged programs and DLLs and keeps what was taken out beside the build, for crash
# reports: SYMBOLS/<path in the stage>.debug, each stripped file naming its own by a debug link.
#   cmake -DSTAGE=<dir> -DSYMBOLS=<dir> -DOBJCOPY=<objcopy> -P strip-stage.cmake
file(GLOB_RECURSE binaries RELATIVE ${STAGE} ${STAGE}/*.exe ${STAGE}/*.dll)
foreach(binary ${binaries})
    set(debug ${SYMBOLS}/${binary}.debug)
    get_filename_component(dir ${debug} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    # objcopy writes the time into a PE file's header: the file's own time, so that staging the
    # same build again gives the same bytes.
    file(TIMESTAMP ${STAGE}/${binary} epoch "%s" UTC)
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
    execute_process(COMMAND ${OBJCOPY} --only-keep-debug ${STAGE}/${binary} ${debug}
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${OBJCOPY} --strip-all --add-gnu-debuglink=${debug}
                            ${STAGE}/${binary}
                    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
