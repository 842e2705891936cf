# Read by ctest after the listed tests: the fifty-peer swarms run their engines' threads one at a
# time on one virtual clock, so their wall time follows how free the machine is. Each case is a
# test of its own, started first among the busy tests (the fifty fetchers take the longest of the
# suite, about a core's worth of work for a minute or more), with room to finish on a loaded
# machine.
foreach(_t IN LISTS test_simulation_TESTS)
  if(_t MATCHES "^SimulatedSwarmTest")
    set_tests_properties("${_t}" PROPERTIES LABELS "simulation" TIMEOUT 1200 COST 1000)
  endif()
endforeach()
