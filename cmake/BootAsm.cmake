# boot_blob(<out var> <name> <source> <size> [<as option>...])
#   Assembles a 16-bit boot source with GNU as (binutils) and objcopy into a
#   flat binary of <size> bytes, and that into a C++ initializer list,
#   generated/<folder of the calling CMakeLists>/<first folder of source>/
#   <name>.inc (so "bootcode/tests/x.s" of recovery/ gives
#   recovery/bootcode/x.inc; an absolute source, another folder's, gives
#   <folder>/bootcode/<name>.inc); the path of the .inc goes into <out var>.
#   Any folder may call it: storage, the resizers and the recovery zone each
#   keep their boot code beside the code that writes it.
find_program(BOOT_AS NAMES as REQUIRED)
find_program(BOOT_OBJCOPY NAMES objcopy REQUIRED)
function(boot_blob out name source size)
    file(RELATIVE_PATH here ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "/.*$" "" first ${source})
    if(IS_ABSOLUTE ${source})
        # Another folder's source assembled here: its .inc goes with this
        # folder's boot code.
        set(path ${source})
        set(dir ${PROJECT_BINARY_DIR}/generated/${here}/bootcode)
    elseif(first STREQUAL source)
        set(dir ${PROJECT_BINARY_DIR}/generated/${here})
    else()
        set(dir ${PROJECT_BINARY_DIR}/generated/${here}/${first})
    endif()
    if(NOT IS_ABSOLUTE ${source})
        set(path ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    endif()
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/bootasm/${name}.o)
    set(bin ${CMAKE_CURRENT_BINARY_DIR}/bootasm/${name}.bin)
    set(inc ${dir}/${name}.inc)
    add_custom_command(OUTPUT ${inc}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir} ${CMAKE_CURRENT_BINARY_DIR}/bootasm
        COMMAND ${BOOT_AS} --32 ${ARGN} -o ${obj} ${path}
        COMMAND ${BOOT_OBJCOPY} -O binary -j .text ${obj} ${bin}
        COMMAND ${CMAKE_COMMAND} -DINPUT=${bin} -DOUTPUT=${inc} -DSIZE=${size}
                -P ${PROJECT_SOURCE_DIR}/cmake/BootBlob.cmake
        DEPENDS ${path} ${PROJECT_SOURCE_DIR}/cmake/BootBlob.cmake
        COMMENT "Assembling boot sector ${name}"
        VERBATIM)
    set(${out} ${inc} PARENT_SCOPE)
endfunction()
