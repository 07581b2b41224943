# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
# Writes the source archive of the tree being built, the source that every binary made from it
# ships with:
#   cmake -DSOURCE=<dir> -DBINARY=<build dir> -DPREFIX=<name-version> -DOUT=<file.tar.gz>
#         -P source-archive.cmake
# In a git checkout it is `git archive` of the working tree as it is, uncommitted changes and
# new files included, what .gitignore leaves out left out: the tree goes through an index of its
# own into a commit that no branch names, dated as HEAD, so that the same tree gives the same
# archive. Elsewhere (an unpacked archive) it is tar of the folder, without the build folders.
# The build folder is never part of it.
find_program(GIT git)
find_program(TAR tar REQUIRED)
find_program(GZIP gzip REQUIRED)
get_filename_component(OUT ${OUT} ABSOLUTE)
get_filename_component(BINARY ${BINARY} ABSOLUTE)
file(RELATIVE_PATH binary_in_source ${SOURCE} ${BINARY})
set(tar ${OUT}.tar)
file(REMOVE ${OUT} ${tar})

set(top "")
if(GIT)
    execute_process(COMMAND ${GIT} rev-parse --show-toplevel WORKING_DIRECTORY ${SOURCE}
                    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                    RESULT_VARIABLE failed)
    if(failed)
        set(top "")
    endif()
endif()
file(REAL_PATH ${SOURCE} source_real)
if(top)
    file(REAL_PATH ${top} top)
endif()

# git(<output variable> <argument>...): runs git in the source, failing the build if it fails.
function(git out)
    execute_process(COMMAND ${GIT} ${ARGN} WORKING_DIRECTORY ${SOURCE}
                    OUTPUT_VARIABLE output OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    set(${out} "${output}" PARENT_SCOPE)
endfunction()

if(top STREQUAL source_real)
    set(pathspec .)
    if(NOT binary_in_source MATCHES "^\\.\\./" AND NOT binary_in_source STREQUAL "")
        # A build folder that .gitignore does not already leave out.
        execute_process(COMMAND ${GIT} check-ignore -q ${binary_in_source}/
                        WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE not_ignored)
        if(not_ignored)
            list(APPEND pathspec ":(exclude)${binary_in_source}")
        endif()
    endif()
    # A private copy of the index (what is tracked stays, even where .gitignore would leave it
    # out): the checkout's own index and branches stay as they are.
    git(index rev-parse --path-format=absolute --git-path index)
    file(REMOVE ${OUT}.index)
    if(EXISTS ${index})
        file(COPY_FILE ${index} ${OUT}.index)
    endif()
    set(ENV{GIT_INDEX_FILE} ${OUT}.index)
    git(ignored add --all -- ${pathspec})
    git(tree write-tree)
    file(REMOVE ${OUT}.index)
    unset(ENV{GIT_INDEX_FILE})
    git(date log -1 --format=%cI HEAD)
    set(ENV{GIT_AUTHOR_NAME} "${PREFIX}")
    set(ENV{GIT_AUTHOR_EMAIL} "")
    set(ENV{GIT_AUTHOR_DATE} "${date}")
    set(ENV{GIT_COMMITTER_NAME} "${PREFIX}")
    set(ENV{GIT_COMMITTER_EMAIL} "")
    set(ENV{GIT_COMMITTER_DATE} "${date}")
    git(commit commit-tree ${tree} -m "${PREFIX}")
    git(ignored archive --format=tar --prefix=${PREFIX}/ --output=${tar} ${commit})
else()
    set(excludes --exclude=./.git --exclude=./build*)
    if(NOT binary_in_source MATCHES "^\\.\\./" AND NOT binary_in_source STREQUAL "")
        list(APPEND excludes --exclude=./${binary_in_source})
    endif()
    set(mtime)
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(mtime --mtime=@$ENV{SOURCE_DATE_EPOCH} --clamp-mtime)
    endif()
    execute_process(COMMAND ${TAR} --create --file=${tar} --sort=name --owner=0 --group=0
                            --numeric-owner ${mtime} --anchored ${excludes}
                            --transform=s,^\\.,${PREFIX}, .
                    WORKING_DIRECTORY ${SOURCE} COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND ${GZIP} -9nf ${tar} COMMAND_ERROR_IS_FATAL ANY)
file(RENAME ${tar}.gz ${OUT})
