# boot_blob(<out var> <name> <source> <size> [<as option>...])
#   Assembles a 16-bit boot source with GNU as (binutils) and objcopy into a
#   flat binary of <size> bytes, and that into a C++ initializer list,
#   generated/<folder of the calling CMakeLists>/<first folder of source>/
#   <name>.inc (so "bootcode/tests/x.s" of recovery/ gives
#   recovery/bootcode/x.inc); the path of the .inc goes into <out var>.
#   Any folder may call it: storage, the resizers and the recovery zone each
#   keep their boot code beside the code that writes it.
find_program(BOOT_AS NAMES as REQUIRED)
find_program(BOOT_OBJCOPY NAMES objcopy REQUIRED)
function(boot_blob out name source size)
    file(RELATIVE_PATH here ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "/.*$" "" first ${source})
    if(first STREQUAL source)
        set(dir ${PROJECT_BINARY_DIR}/generated/${here})
    else()
        set(dir ${PROJECT_BINARY_DIR}/generated/${here}/${first})
    endif()
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/bootasm/${name}.o)
    set(bin ${CMAKE_CURRENT_BINARY_DIR}/bootasm/${name}.bin)
    set(inc ${dir}/${name}.inc)
    add_custom_command(OUTPUT ${inc}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir} ${CMAKE_CURRENT_BINARY_DIR}/bootasm
        COMMAND ${BOOT_AS} --32 ${ARGN} -o ${obj} ${CMAKE_CURRENT_SOURCE_DIR}/${source}
        COMMAND ${BOOT_OBJCOPY} -O binary -j .text ${obj} ${bin}
        COMMAND ${CMAKE_COMMAND} -DINPUT=${bin} -DOUTPUT=${inc} -DSIZE=${size}
                -P ${PROJECT_SOURCE_DIR}/cmake/BootBlob.cmake
        DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${PROJECT_SOURCE_DIR}/cmake/BootBlob.cmake
        COMMENT "Assembling boot sector ${name}"
        VERBATIM)
    set(${out} ${inc} PARENT_SCOPE)
endfunction()
