# As many tests at once as this process may use CPUs (nproc reads the
# affinity mask, which a cpuset narrows): each takes one of them.  The test
# presets hand this file to CTest, which cannot start without it.
execute_process(COMMAND nproc OUTPUT_VARIABLE cpus OUTPUT_STRIP_TRAILING_WHITESPACE)
file(WRITE ${PROJECT_BINARY_DIR}/cpus.json
  "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"cpus\": [{\"id\": \"all\", \"slots\": ${cpus}}]}]}\n")
