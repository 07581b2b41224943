# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
# Writes the installer's lists of the program's files from the staged installation:
#   cmake -DSTAGE=<dir> -DOUT=<dir> -P installer-files.cmake
# program-files.nsh installs each file, program-uninstall.nsh removes each one and then each
# folder it made (only if it is empty: what the installer did not put there stays).
file(GLOB_RECURSE files RELATIVE ${STAGE} ${STAGE}/*)
list(SORT files)
set(install "")
set(uninstall "")
set(dirs "")
foreach(f ${files})
    get_filename_component(dir ${f} DIRECTORY)
    string(REPLACE "/" "\\" wdir "${dir}")
    string(REPLACE "/" "\\" wf "${f}")
    string(APPEND install "SetOutPath \"$INSTDIR\\${wdir}\"\nFile \"${STAGE}\\${wf}\"\n")
    string(APPEND uninstall "Delete \"$INSTDIR\\${wf}\"\n")
    if(dir)
        list(APPEND dirs ${wdir})
    endif()
endforeach()
list(REMOVE_DUPLICATES dirs)
list(SORT dirs ORDER DESCENDING)
foreach(d ${dirs})
    string(APPEND uninstall "RMDir \"$INSTDIR\\${d}\"\n")
endforeach()
string(APPEND install "SetOutPath \"$INSTDIR\"\n")
file(WRITE ${OUT}/program-files.nsh "${install}")
file(WRITE ${OUT}/program-uninstall.nsh "${uninstall}")
