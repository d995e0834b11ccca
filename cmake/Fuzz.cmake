# Fuzz targets: one libFuzzer program per parser of outside data.
#
# fuzz_target(<name> SOURCES <file>... SEEDS <folder> DEPENDS <target>...
#             [MAX_LEN <bytes>] [RUNS <inputs>])
#   Builds <name> from the calling folder's sources when FUZZ is on (clang,
#   with AddressSanitizer and UndefinedBehaviorSanitizer, the same build as
#   the tests'); its seeds are the
#   files of the SEEDS folder (relative to the calling folder). CTest runs it (label "fuzz")
#   for RUNS (default FUZZ_RUNS) inputs, or FUZZ_SECONDS at most, from a scratch
#   corpus seeded from them, so the committed seeds never change (every seed
#   is run, however long that takes: the time bound counts only after); a crash, leak, hang (FUZZ_TIMEOUT seconds
#   for one input) or sanitizer report fails the test and leaves the input
#   in the build folder's fuzz-artifacts/.
#   Without FUZZ the function does nothing.
set(FUZZ_RUNS 20000 CACHE STRING "Inputs each fuzz target tries in the test run")
# A target whose inputs are slow under the sanitizers would take minutes for
# its runs; the bound keeps each one's share of the test run small.
set(FUZZ_SECONDS 45 CACHE STRING "Seconds each fuzz target may fuzz in the test run, after its seeds")
set(FUZZ_TIMEOUT 10 CACHE STRING "Seconds one input may take before it counts as a hang")

add_custom_target(fuzz_targets)

function(fuzz_target name)
    if(NOT FUZZ)
        return()
    endif()
    cmake_parse_arguments(ARG "" "MAX_LEN;SEEDS;RUNS" "SOURCES;DEPENDS" ${ARGN})
    if(NOT ARG_RUNS)
        set(ARG_RUNS ${FUZZ_RUNS})
    endif()
    if(NOT ARG_MAX_LEN)
        set(ARG_MAX_LEN 65536)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz_targets ${name})

    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SEEDS})
    set(scratch ${PROJECT_BINARY_DIR}/fuzz-corpus/${name})
    set(artifacts ${PROJECT_BINARY_DIR}/fuzz-artifacts/)
    add_test(NAME fuzz.${name}
        COMMAND ${CMAKE_COMMAND}
            -DFUZZER=$<TARGET_FILE:${name}> -DSEEDS=${seeds} -DSCRATCH=${scratch}
            -DARTIFACTS=${artifacts} -DRUNS=${ARG_RUNS} -DSECONDS=${FUZZ_SECONDS} -DTIMEOUT=${FUZZ_TIMEOUT}
            -DMAX_LEN=${ARG_MAX_LEN}
            -P ${PROJECT_SOURCE_DIR}/cmake/run_fuzz_target.cmake)
    # Its time bound as its first cost, so that a run without measured
    # times starts the fuzz runs early, not last.
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz COST ${FUZZ_SECONDS})
endfunction()
