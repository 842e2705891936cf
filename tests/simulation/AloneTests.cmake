# Read by ctest after the listed tests: the fifty-peer swarms run their engines' threads one at a
# time on one virtual clock, so their wall time follows how free the machine is; they carry the
# label "realtime", so the test command runs them apart from the busy part of the suite, one at
# a time, with room to finish.
foreach(_t IN LISTS test_simulation_TESTS)
  if(_t MATCHES "^SimulatedSwarmTest")
    set_tests_properties("${_t}" PROPERTIES LABELS "simulation;realtime" TIMEOUT 1200)
  endif()
endforeach()
