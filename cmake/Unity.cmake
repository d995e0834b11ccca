# Unity builds (CMAKE_UNITY_BUILD=ON), which the 32-bit, sanitizer and fuzz
# stages of the test command use: several sources of a target compiled as
# one unit, so that the shared headers are parsed once per unit. The x86_64
# build keeps one unit per source and so proves that each file compiles on
# its own.
#
# The sources listed in unity_build_exclusions.txt (one path from the top of
# the tree a line) are compiled on their own even then: put together with
# others they collide (same-named helpers in unnamed namespaces, file-local
# types, using-declarations and macros).

if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A sources's unnamed-namespace types seen from another source of the same
    # unit; in a unit of its own (the x86_64 build) the warning stays on.
    add_compile_options(-Wno-subobject-linkage)
endif()

# The folders of the tree, from DIR down.
function(_unity_dirs_below dir out)
    set(dirs ${dir})
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        _unity_dirs_below(${sub} below)
        list(APPEND dirs ${below})
    endforeach()
    set(${out} ${dirs} PARENT_SCOPE)
endfunction()

function(apply_unity_build_exclusions)
    if(NOT CMAKE_UNITY_BUILD)
        return()
    endif()
    set(list_file ${PROJECT_SOURCE_DIR}/cmake/unity_build_exclusions.txt)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
    file(STRINGS ${list_file} lines)
    set(files)
    foreach(line IN LISTS lines)
        string(STRIP "${line}" line)
        if(line STREQUAL "" OR line MATCHES "^#")
            continue()
        endif()
        list(APPEND files ${PROJECT_SOURCE_DIR}/${line})
    endforeach()
    _unity_dirs_below(${PROJECT_SOURCE_DIR} dirs)
    # A source's properties belong to the folder whose target compiles it.
    set_source_files_properties(${files} DIRECTORY ${dirs}
        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
