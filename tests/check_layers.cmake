# Checks that every include of the program's own headers points down the floors of the tree:
#   cmake -DROOT=<source folder> -P check_layers.cmake
# A source file may include headers of its own folder and of folders on lower floors, never of a folder
# on its own floor or above. The include folders of the build already make such an include fail to
# compile; this check names every one at once, with its file and line.
set(floors "core=0" "net=1" "extraction=1" "fetch=2" "ai=2" "output=2" "pipeline=3" "ui=4" "app=5")
set(folders)
foreach(entry IN LISTS floors)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 folder)
    list(GET pair 1 floor)
    set(floor_of_${folder} ${floor})
    list(APPEND folders ${folder})
endforeach()

set(violations "")
foreach(folder IN LISTS folders)
    file(GLOB_RECURSE sources "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
    foreach(source IN LISTS sources)
        file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"[a-z_]+/")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([a-z_]+)/.*$" "\\1" included "${line}")
            if(NOT DEFINED floor_of_${included})
                continue()
            endif()
            if(NOT included STREQUAL folder AND NOT floor_of_${included} LESS floor_of_${folder})
                file(RELATIVE_PATH name "${ROOT}" "${source}")
                string(APPEND violations "  ${name}: ${line}\n")
            endif()
        endforeach()
    endforeach()
endforeach()

if(violations)
    message(FATAL_ERROR "Includes that point up or sideways:\n${violations}")
endif()
message(STATUS "Every include points down the floors: ${floors}")
