# One bounded fuzz run (see Fuzz.cmake): a fresh scratch corpus, the seeds
# read from their own folder, a fixed number of inputs or a time limit,
# whichever comes first (libFuzzer runs all the seeds before it looks at
# the clock).
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH} ${ARTIFACTS})
get_filename_component(name ${FUZZER} NAME)
# A target without seeds starts from nothing.
set(seed_dir)
if(IS_DIRECTORY ${SEEDS})
    set(seed_dir ${SEEDS})
endif()
execute_process(
    COMMAND ${FUZZER} -runs=${RUNS} -max_total_time=${SECONDS} -timeout=${TIMEOUT} -max_len=${MAX_LEN}
            -rss_limit_mb=2048 -print_final_stats=1
            -artifact_prefix=${ARTIFACTS}${name}- ${SCRATCH} ${seed_dir}
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name} failed (${status}); the input is in ${ARTIFACTS}")
endif()
