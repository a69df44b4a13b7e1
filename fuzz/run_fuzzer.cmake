# Fuzzes one target for RUNS runs, starting from the seed corpus SEEDS, and
# fails on any finding. Run as a test: cmake -DFUZZER=... -DRUNS=... -DSEEDS=...
# -DWORK=... -P run_fuzzer.cmake. The new inputs go to WORK/corpus (the seeds
# are left as they are), a finding to WORK/ as crash-*, leak-* or timeout-*,
# and libFuzzer's whole log to WORK/fuzz.log. Prints one summary line, or the
# end of the log on a finding.
file(REMOVE_RECURSE ${WORK})
# The conversion pass syncs every file it writes: where the machine has a
# folder in memory, the pass folders go there, or the disk would set the pace.
if(NOT DEFINED ENV{TMPDIR} AND IS_DIRECTORY /dev/shm)
  set(ENV{TMPDIR} /dev/shm)
endif()
file(MAKE_DIRECTORY ${WORK}/corpus)
get_filename_component(name ${FUZZER} NAME)
execute_process(
  COMMAND ${FUZZER} -runs=${RUNS} -seed=1 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
          -artifact_prefix=${WORK}/ ${WORK}/corpus ${SEEDS}
  WORKING_DIRECTORY ${WORK}
  OUTPUT_QUIET
  ERROR_FILE ${WORK}/fuzz.log
  RESULT_VARIABLE result)
file(READ ${WORK}/fuzz.log log)
if(NOT result EQUAL 0)
  string(LENGTH "${log}" length)
  if(length GREATER 8000)
    math(EXPR start "${length} - 8000")
    string(SUBSTRING "${log}" ${start} -1 log)
  endif()
  message("${log}")
  message(FATAL_ERROR "${name}: a finding after fewer than ${RUNS} runs (exit ${result}); "
                      "the input is in ${WORK}, the whole log in ${WORK}/fuzz.log")
endif()
file(GLOB seeds ${SEEDS}/*)
file(GLOB found ${WORK}/corpus/*)
list(LENGTH seeds seed_count)
list(LENGTH found found_count)
string(REGEX MATCH "stat::number_of_executed_units: [0-9]+" executed "${log}")
string(REGEX MATCH "[0-9]+$" executed "${executed}")
string(REGEX MATCH "DONE +cov: [0-9]+ ft: [0-9]+" covered "${log}")
string(REGEX REPLACE "DONE +" "" covered "${covered}")
string(REGEX MATCH "Done [0-9]+ runs in [0-9]+ second" done "${log}")
string(REGEX MATCH "[0-9]+ second" seconds "${done}")
message("${name}: ${executed} runs in ${seconds}(s), no finding; from ${seed_count} seeds, "
        "${found_count} new inputs; ${covered} (edges and features reached)")
