# Read by ctest after the listed tests: the playback tests that measure sync and pace on the real
# clock (registered case by case) share one lock, so no two of them run at the same time, and
# carry the label "realtime", so the test command can run them apart from the busy part of the
# suite.
foreach(_t IN LISTS test_player_threads_TESTS)
  if(_t MATCHES "^(PlaybackTest|Films/ContainerTest|Films/StartTimeSeekTest|EngineFilmTest|PeerFilmTest)\\.")
    set_tests_properties("${_t}" PROPERTIES RESOURCE_LOCK player_real_time LABELS "threads;realtime")
  endif()
endforeach()
