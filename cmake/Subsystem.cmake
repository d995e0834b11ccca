# Helpers shared by the subsystem folders.
#
# subsystem_library(<name> DIRS <dir>... [DEPENDS <target>...])
#   Builds one static library from every .cpp in the listed folders (relative
#   to the calling folder; "." is the folder itself). Headers are included as
#   "folder/file.h" from the top of the tree.
#
# subsystem_tests(<library> [TESTS <dir>] [DIRS <dir>...] [DEPENDS <target>...])
#   One GoogleTest binary per library from <dir>/*.cpp (default "tests") and
#   the further folders.
#   Test suites whose name ends in "Integration" need root, loop devices or an
#   outside tool: they get the CTest label "integration" and skip themselves
#   with a message when what they need is missing.

function(subsystem_library name)
    cmake_parse_arguments(ARG "" "" "DIRS;DEPENDS" ${ARGN})
    set(sources)
    foreach(d IN LISTS ARG_DIRS)
        file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
        list(APPEND sources ${found})
    endforeach()
    if(NOT sources)
        # Headers only so far.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
        target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
        return()
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
endfunction()

function(subsystem_tests lib)
    cmake_parse_arguments(ARG "" "TESTS" "DIRS;DEPENDS" ${ARGN})
    if(NOT ARG_TESTS)
        set(ARG_TESTS tests)
    endif()
    set(sources)
    foreach(d IN ITEMS ${ARG_TESTS} LISTS ARG_DIRS)
        file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
        list(APPEND sources ${found})
    endforeach()
    if(NOT sources)
        return()
    endif()
    set(bin ${lib}_tests)
    add_executable(${bin} ${sources})
    target_link_libraries(${bin} PRIVATE ${lib} ${ARG_DEPENDS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${bin} PRIVATE
        TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/${ARG_TESTS}"
        PROJECT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(${bin}
        TEST_FILTER "-*Integration.*"
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS unit)
    gtest_discover_tests(${bin}
        TEST_FILTER "*Integration.*"
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS integration)
endfunction()
