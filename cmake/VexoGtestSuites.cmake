# Run by the build after a GoogleTest program links (cmake -P): lists the program's cases and
# writes a ctest file that registers each suite as one test, run as one process with
# --gtest_filter=Suite.*. A process per suite instead of per case saves the sanitizer runtime's
# and the libraries' start-up for every case after a suite's first.
# Inputs: PROG (the program), OUT (the file to write), WORKDIR, LABEL, LIST_NAME (the variable
# that receives the test names in ctest, for include files that set more properties), PER_CASE
# (optional: a regular expression; a suite whose name matches is registered case by case, as
# Suite.Case, so a retry reruns only the case that failed).
execute_process(
  COMMAND "${PROG}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}"
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_err
  RESULT_VARIABLE rc
  TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${PROG} failed (${rc}):\n${listing}\n${listing_err}")
endif()

# The listing: a suite line "Suite." (a typed or parameterised suite may carry "  # ..." after
# it), then one indented line per case.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "[ \t]+#.*$" "" line "${line}")
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_" OR suite MATCHES "/DISABLED_")
      set(suite "")
    else()
      list(APPEND suites "${suite}")
      set(count_${suite} 0)
      set(cases_${suite})
    endif()
  elseif(suite AND line MATCHES "^  ([A-Za-z0-9_/]+)$")
    set(case "${CMAKE_MATCH_1}")  # the next MATCHES clears CMAKE_MATCH_1
    if(NOT case MATCHES "^DISABLED_")
      math(EXPR count_${suite} "${count_${suite}} + 1")
      list(APPEND cases_${suite} "${case}")
    endif()
  endif()
endforeach()

set(text "# Written by the build from ${PROG} --gtest_list_tests.\n")
set(names)
foreach(suite IN LISTS suites)
  set(n ${count_${suite}})
  if(n EQUAL 0)
    continue()
  endif()
  if(PER_CASE AND suite MATCHES "${PER_CASE}")
    foreach(case IN LISTS cases_${suite})
      set(name "${suite}.${case}")
      string(APPEND text
        "add_test([==[${name}]==] [==[${PROG}]==] [==[--gtest_filter=${name}]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
        " LABELS [==[${LABEL}]==] TIMEOUT 300)\n")
      list(APPEND names "${name}")
    endforeach()
    continue()
  endif()
  # Each case keeps the five minutes it had as a test of its own, less once the suite is long.
  # No COST: a parallel ctest then starts the suites in the order of the durations the tree
  # recorded of them (scripts/test.sh gives a fresh tree those of a recorded run); a COST
  # property would take their place.
  math(EXPR timeout "300 + 60 * (${n} - 1)")
  string(APPEND text
    "add_test([==[${suite}]==] [==[${PROG}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
    " LABELS [==[${LABEL}]==] TIMEOUT ${timeout})\n")
  list(APPEND names "${suite}")
endforeach()
string(APPEND text "set(${LIST_NAME} [==[${names}]==])\n")
file(WRITE "${OUT}" "${text}")
