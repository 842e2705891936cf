# Read by ctest after the listed suites: the playback suites that measure sync and pace on the
# real clock share one lock, so no two of them run at the same time.
foreach(_t IN LISTS test_player_threads_TESTS)
  if(_t MATCHES "^(PlaybackTest|Films/ContainerTest|EngineFilmTest|PeerFilmTest)$")
    set_tests_properties("${_t}" PROPERTIES RESOURCE_LOCK player_real_time)
  endif()
endforeach()
