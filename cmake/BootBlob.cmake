# cmake -DINPUT=<binary> -DOUTPUT=<inc> -DSIZE=<bytes> -P BootBlob.cmake
# Writes the bytes of an assembled boot sector as a C++ initializer list,
# after checking that the assembler gave exactly SIZE bytes.
file(SIZE "${INPUT}" size)
if(NOT size EQUAL SIZE)
    message(FATAL_ERROR "${INPUT}: ${size} bytes, ${SIZE} expected")
endif()
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "${bytes}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
