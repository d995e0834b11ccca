# Helpers shared by the subsystem folders.
#
# subsystem_library(<name> DIRS <dir>... [FILES <file>...] [EXCLUDE <file>...]
#                   [DEPENDS <target>...])
#   Builds one static library from every .cpp in the listed folders (relative
#   to the calling folder; "." is the folder itself), plus the single FILES,
#   less the EXCLUDE ones (a file of a folder that belongs to a library
#   higher up). Headers are included as "folder/file.h" from the top of the
#   tree.
#
# subsystem_tests(<library> [TESTS <dir>] [DIRS <dir>...] [FILES <file>...]
#                 [EXCLUDE <file>...] [DEPENDS <target>...]
#                 [INTEGRATION <fixture>...])
#   One GoogleTest binary per library from <dir>/*.cpp (default "tests") and
#   the further folders and files, less the excluded ones, linked with the
#   test kit (testkit/).
#   Tests that need root, loop devices or an outside tool get the CTest label
#   "integration", the others "unit"; they skip themselves, naming what is
#   missing (TestSupport::RequireTool). A fixture (or test suite) whose tests run
#   outside tools is listed under INTEGRATION; suites and single tests
#   whose name ends in "Integration" are integration tests without being
#   listed. Suites whose name ends in "Guest" boot the test guest
#   (testkit/guest.h) and carry the label "kernel" beside "integration", so
#   that a stage can leave them out. The CI runs
#   the unit label with the outside tools hidden from PATH, so a fixture
#   missing from the list fails there.

# The .cpp files of the folders and the single files, less the excluded.
function(_subsystem_sources out dirs files exclude)
    set(sources)
    foreach(d IN LISTS dirs)
        file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
        list(APPEND sources ${found})
    endforeach()
    foreach(f IN LISTS files)
        list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endforeach()
    foreach(f IN LISTS exclude)
        list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endforeach()
    set(${out} ${sources} PARENT_SCOPE)
endfunction()

function(subsystem_library name)
    cmake_parse_arguments(ARG "" "" "DIRS;FILES;EXCLUDE;DEPENDS" ${ARGN})
    _subsystem_sources(sources "${ARG_DIRS}" "${ARG_FILES}" "${ARG_EXCLUDE}")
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

# guest_tests(<test binary> [ENVIRONMENT <entry>])
#   Registers the suites of the binary whose name ends in "Guest" (they
#   boot the test guest) with the labels "integration" and "kernel". The
#   discovery writes one word per label value, so the two labels are set by
#   a file of our own, read by CTest after the discovered tests.
function(guest_tests bin)
    gtest_discover_tests(${bin}
        TEST_FILTER "*Guest.*"
        TEST_LIST ${bin}_kernel_tests
        DISCOVERY_MODE PRE_TEST
        PROPERTIES ${ARGN})
    set(labels "${CMAKE_CURRENT_BINARY_DIR}/${bin}_kernel_labels.cmake")
    file(WRITE "${labels}"
        "foreach(t IN LISTS ${bin}_kernel_tests)\n"
        "    set_tests_properties(\"\${t}\" PROPERTIES LABELS \"integration;kernel\")\n"
        "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels}")
endfunction()

# The test programs' own sources share one precompiled header of the test
# framework and the standard headers most of them include: parsing those is
# half of what compiling a test source costs. It is made once, by a program
# of its own with the test programs' flags (a precompiled header is used
# only with the flags it was made with).
if(TESTS_PCH)
    file(WRITE ${PROJECT_BINARY_DIR}/test_headers.cpp "int main() { return 0; }\n")
    add_executable(test_headers ${PROJECT_BINARY_DIR}/test_headers.cpp)
    target_link_libraries(test_headers PRIVATE GTest::gtest GTest::gmock)
    target_compile_options(test_headers PRIVATE ${TESTS_OPTIMIZE} ${TESTS_DEBUG})
    target_precompile_headers(test_headers PRIVATE
        <gtest/gtest.h> <gmock/gmock.h>
        <algorithm> <atomic> <chrono> <cstring> <filesystem> <fstream> <functional> <map>
        <memory> <random> <set> <sstream> <string> <thread> <vector>)
endif()

# test_program_flags(<test binary>)
#   The flags of a test program's own sources: TESTS_OPTIMIZE, TESTS_DEBUG
#   and the shared precompiled header.
function(test_program_flags bin)
    target_compile_options(${bin} PRIVATE ${TESTS_OPTIMIZE} ${TESTS_DEBUG})
    if(TESTS_PCH)
        # (CMake adds -Winvalid-pch: with other flags GCC would parse the
        # headers again, silently.)
        target_precompile_headers(${bin} REUSE_FROM test_headers)
    endif()
endfunction()

function(subsystem_tests lib)
    # SERIAL: integration fixtures whose tests hold a resource of the machine
    # that only one process can have at a time (nmbd's packet socket lies in
    # a folder no setting moves): they run one at a time, across binaries.
    cmake_parse_arguments(ARG "" "TESTS" "DIRS;FILES;EXCLUDE;DEPENDS;INTEGRATION;SERIAL" ${ARGN})
    if(NOT ARG_TESTS)
        set(ARG_TESTS tests)
    endif()
    # A list, not "tests;": an empty folder name would take in the library's
    # own sources.
    set(test_dirs ${ARG_TESTS} ${ARG_DIRS})
    _subsystem_sources(sources "${test_dirs}" "${ARG_FILES}" "${ARG_EXCLUDE}")
    if(NOT sources)
        return()
    endif()
    set(bin ${lib}_tests)
    add_executable(${bin} ${sources})
    target_link_libraries(${bin} PRIVATE ${lib} ${ARG_DEPENDS} testkit GTest::gtest GTest::gmock GTest::gtest_main)
    test_program_flags(${bin})
    target_compile_definitions(${bin} PRIVATE
        TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/${ARG_TESTS}"
        PROJECT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    # Filters of the two labels: the listed fixtures (plain and
    # parameterised, "Prefix/Fixture"), the suites named "...Integration" and
    # single tests so named.
    set(integration "*Integration.*:*.*Integration")
    foreach(f IN LISTS ARG_INTEGRATION)
        string(APPEND integration ":${f}.*:*/${f}.*")
    endforeach()
    set(env)
    if(SANITIZE MATCHES address)
        # With the runtime's default (off), a thread that cancels another and
        # then itself (PlainThreads.CancelOtherAndSelf) stops in
        # AddressSanitizer's own check while pthread_exit unwinds its stack,
        # a limitation of the sanitizer; with stack use-after-return
        # detection on, which only adds checks, it passes.
        # Allocations that cannot be had return null, as the C library's do,
        # so that the code's own out-of-memory paths are what is tested.
        set(env ENVIRONMENT
            "ASAN_OPTIONS=detect_stack_use_after_return=1:allocator_may_return_null=1")
    endif()
    # The sanitizer's build runs the long cases (whole volumes filled,
    # copied and checked by the real tools; a 20 MB text laid out) two to
    # three times slower: on a loaded machine they pass the run's 600-second
    # default.
    set(slow)
    if(SANITIZE)
        set(slow TIMEOUT 1500)
    endif()
    set(kernel "*Guest.*")
    gtest_discover_tests(${bin}
        TEST_FILTER "-${integration}:${kernel}"
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS unit ${slow} ${env})
    guest_tests(${bin} ${env})
    set(serial)
    foreach(f IN LISTS ARG_SERIAL)
        string(APPEND serial ":${f}.*")
    endforeach()
    if(serial)
        string(SUBSTRING "${serial}" 1 -1 serial)
        gtest_discover_tests(${bin}
            TEST_FILTER "${integration}-${serial}:${kernel}"
            DISCOVERY_MODE PRE_TEST
            PROPERTIES LABELS integration ${slow} ${env})
        gtest_discover_tests(${bin}
            TEST_FILTER "${serial}"
            DISCOVERY_MODE PRE_TEST
            PROPERTIES LABELS integration RESOURCE_LOCK machine_serial ${slow} ${env})
    else()
        gtest_discover_tests(${bin}
            TEST_FILTER "${integration}-${kernel}"
            DISCOVERY_MODE PRE_TEST
            PROPERTIES LABELS integration ${slow} ${env})
    endif()
endfunction()

# use_standin_recorders(TARGET): a test program that meets discs through the
# media library's stand-in recorder programs (made in backup/) is built after
# them and knows their paths as STANDIN_CDRECORD, STANDIN_GROWISOFS and
# STANDIN_READCD.
function(use_standin_recorders target)
    foreach(program cdrecord growisofs readcd)
        string(TOUPPER ${program} upper)
        add_dependencies(${target} standin_${program})
        target_compile_definitions(${target} PRIVATE
            STANDIN_${upper}="$<TARGET_FILE:standin_${program}>")
    endforeach()
endfunction()
