# Helpers shared by the folders' CMakeLists.

# vexo_unity_guard(TARGET): in unity builds, packs the target's sources into batches of at most
# VEXO_UNITY_BATCH sources such that no two files of a batch define the same file-private name.
# The names are what a file defines at the top level (our style indents nothing inside
# namespaces): functions, variables, types, aliases and macros; a using-declaration or alias
# repeated word for word is no clash. A file whose names meet every open batch's starts a batch of
# its own, so every source still compiles inside a batch (a file compiled alone parses the shared
# headers again: most of its cost). Sources marked SKIP_UNITY_BUILD_INCLUSION compile alone.
# The packing runs once the whole project is read, so sources added to the target later (shared
# test helpers, for one) are packed too.
function(vexo_unity_guard target)
  get_target_property(unity ${target} UNITY_BUILD)
  if(NOT unity)
    return()
  endif()
  get_property(deferred GLOBAL PROPERTY VEXO_UNITY_PACKED)
  if(target IN_LIST deferred)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY VEXO_UNITY_PACKED ${target})
  # A deferred call's arguments are read when it runs: spell the target's name out now.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _vexo_unity_pack [[${target}]])")
endfunction()

function(_vexo_unity_pack target)
  set(batch ${CMAKE_UNITY_BUILD_BATCH_SIZE})
  if(NOT batch OR batch LESS 1)
    set(batch 8)
  endif()
  get_target_property(srcs ${target} SOURCES)
  get_target_property(base ${target} SOURCE_DIR)
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
  set(groups 0)
  foreach(src ${srcs})
    if(NOT src MATCHES "\\.(cpp|cc|c)$")
      continue()
    endif()
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${base})
    get_source_file_property(skip ${path} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    if(skip)
      continue()
    endif()
    # A generated wrapper that includes a source names the source to read instead.
    get_source_file_property(scan ${path} TARGET_DIRECTORY ${target} VEXO_UNITY_SCAN)
    if(NOT scan)
      set(scan ${path})
    endif()
    file(STRINGS ${scan} lines REGEX "^[A-Za-z_#]")
    set(names)
    set(usings)
    foreach(line ${lines})
      if(line MATCHES "^#define[ \t]+([A-Za-z_][A-Za-z0-9_]*)")
        list(APPEND names ${CMAKE_MATCH_1})
      elseif(line MATCHES "^using[ \t]+namespace([^A-Za-z0-9_]|$)")
      elseif(line MATCHES "^using[ \t]+([A-Za-z0-9_:]*::)?([A-Za-z_][A-Za-z0-9_]*)")
        string(STRIP "${line}" text)
        string(REPLACE ";" "" text "${text}")
        list(APPEND usings "${CMAKE_MATCH_2}=${text}")
      elseif(line MATCHES "^(struct|class|union|enum)([^A-Za-z0-9_]|$)")
        # A definition, not a forward declaration.
        if(NOT line MATCHES ";" AND line MATCHES "^(struct|class|union|enum class|enum)[ \t]+([A-Za-z_][A-Za-z0-9_]*)")
          list(APPEND names ${CMAKE_MATCH_2})
        endif()
      elseif(line MATCHES "^(namespace|template|extern|typedef|return|friend|case|default|else|if|for|while|switch|do|goto)([^A-Za-z0-9_]|$)")
      elseif(line MATCHES "^[A-Za-z_][A-Za-z0-9_:<>, *&]*[ *&]([A-Za-z_][A-Za-z0-9_]*)[ \t]*([([={;]|$)")
        list(APPEND names ${CMAKE_MATCH_1})
      endif()
    endforeach()
    # The first batch with room whose names and aliases do not meet this file's.
    set(chosen -1)
    set(g 0)
    while(g LESS groups AND chosen EQUAL -1)
      set(clash FALSE)
      if(NOT _n_${g} LESS batch)
        set(clash TRUE)
      endif()
      foreach(n ${names})
        if(clash)
          break()
        endif()
        if(n IN_LIST _names_${g})
          set(clash TRUE)
        endif()
        foreach(u ${_usings_${g}})
          if(u MATCHES "^${n}=")
            set(clash TRUE)
          endif()
        endforeach()
      endforeach()
      foreach(u ${usings})
        if(clash)
          break()
        endif()
        string(REGEX REPLACE "=.*" "" n "${u}")
        if(n IN_LIST _names_${g})
          set(clash TRUE)
        endif()
        foreach(v ${_usings_${g}})
          if(v MATCHES "^${n}=" AND NOT v STREQUAL u)
            set(clash TRUE)
          endif()
        endforeach()
      endforeach()
      if(NOT clash)
        set(chosen ${g})
      endif()
      math(EXPR g "${g} + 1")
    endwhile()
    if(chosen EQUAL -1)
      set(chosen ${groups})
      math(EXPR groups "${groups} + 1")
      set(_n_${chosen} 0)
      set(_names_${chosen})
      set(_usings_${chosen})
    endif()
    list(APPEND _names_${chosen} ${names})
    list(APPEND _usings_${chosen} ${usings})
    math(EXPR _n_${chosen} "${_n_${chosen}} + 1")
    set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${target}_${chosen})
  endforeach()
endfunction()

# vexo_test_code(TARGET): marks a target as test code (tests, their helpers, doubles): in
# sanitizer builds it compiles with VEXO_SANITIZE_TEST_FLAGS (-O0 and no undefined-behaviour
# checks: test code is glue around the libraries, which keep -O1 and every check), and its
# sources are guarded for unity batches.
function(vexo_test_code target)
  if(VEXO_SANITIZE AND VEXO_SANITIZE_TEST_FLAGS)
    separate_arguments(flags UNIX_COMMAND "${VEXO_SANITIZE_TEST_FLAGS}")
    target_compile_options(${target} PRIVATE ${flags})
  endif()
  vexo_unity_guard(${target})
endfunction()

# vexo_test_pch(TARGET): a GoogleTest program or helper library compiles with the precompiled
# header of vexo_test_pch (GoogleTest and the standard headers most tests include), built once
# for every test target: they share its flags (test code, the same sanitizer). GCC uses the
# header only where the macros it tests are defined alike: pkg-config's _REENTRANT (SDL2) is
# defined for every user, and a target whose flags still differ compiles without the header
# (a warning, not an error). Off with -DVEXO_TEST_PCH=OFF.
function(vexo_test_pch target)
  if(NOT VEXO_TEST_PCH)
    return()
  endif()
  target_compile_definitions(${target} PRIVATE _REENTRANT)
  # Qt's GUI libraries ask their users for position-independent code (-fPIC), and a header
  # precompiled without it is refused there: every user and the header compile with it.
  target_compile_options(${target} PRIVATE -fPIC -Wno-error=invalid-pch)
  # ccache keeps a compile that uses GCC's precompiled header only when the preprocessed text
  # names the header (-fpch-preprocess) and its sloppiness takes pch_defines and time_macros
  # (scripts/test.sh sets that); otherwise every such compile runs again on a warm cache.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fpch-preprocess)
  endif()
  if(NOT TARGET vexo_test_pch)
    set(src ${CMAKE_BINARY_DIR}/vexo_test_pch.cpp)
    if(NOT EXISTS ${src})
      file(WRITE ${src} "// Compiles the tests' precompiled header.\n")
    endif()
    add_library(vexo_test_pch OBJECT ${src})
    vexo_test_code(vexo_test_pch)
    target_compile_definitions(vexo_test_pch PRIVATE _REENTRANT)
    target_compile_options(vexo_test_pch PRIVATE -fPIC)
    target_link_libraries(vexo_test_pch PRIVATE GTest::gtest Threads::Threads)
    target_precompile_headers(vexo_test_pch PRIVATE
      <gtest/gtest.h> <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring>
      <filesystem> <fstream> <functional> <map> <memory> <mutex> <string> <thread> <vector>
      ${PROJECT_SOURCE_DIR}/tests/support/TestPaths.h)
  endif()
  target_precompile_headers(${target} REUSE_FROM vexo_test_pch)
endfunction()

# vexo_library(NAME DEPS dep...): static library vexo_NAME from every .cpp under
# src/NAME (recursively). Public include root is src/, so code includes "port/PortLock.h".
# A sub-folder with a CMakeLists.txt of its own is a target of its own (src/udx/sim) and
# stays out of the library.
function(vexo_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB_RECURSE own_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(list_file ${own_lists})
    get_filename_component(sub ${list_file} DIRECTORY)
    foreach(src ${srcs})
      string(FIND "${src}" "${sub}/" at)
      if(at EQUAL 0)
        list(REMOVE_ITEM srcs ${src})
      endif()
    endforeach()
  endforeach()
  add_library(vexo_${name} STATIC ${srcs})
  target_include_directories(vexo_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(vexo_${name} PUBLIC ${ARG_DEPS})
  vexo_unity_guard(vexo_${name})
  set_property(GLOBAL APPEND PROPERTY VEXO_LIBRARIES vexo_${name})
endfunction()

# vexo_test_suites(PROGRAM LABEL [PER_CASE regex]): registers each GoogleTest suite of PROGRAM as
# one ctest test named after the suite, run in one process (--gtest_filter=Suite.*), labelled
# LABEL; suites whose names match PER_CASE are registered case by case (Suite.Case). The build
# lists the program's cases after each link (cmake/VexoGtestSuites.cmake); ctest reads the list,
# and the test names in PROGRAM_TESTS, through the directory's test include files.
function(vexo_test_suites prog label)
  cmake_parse_arguments(ARG "" "PER_CASE" "" ${ARGN})
  set(listed ${CMAKE_CURRENT_BINARY_DIR}/${prog}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${prog}_include.cmake)
  add_custom_command(TARGET ${prog} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D PROG=$<TARGET_FILE:${prog}> -D OUT=${listed}
      -D WORKDIR=${PROJECT_SOURCE_DIR} -D LABEL=${label} -D LIST_NAME=${prog}_TESTS "-DPER_CASE=${ARG_PER_CASE}"
      -P ${PROJECT_SOURCE_DIR}/cmake/VexoGtestSuites.cmake
    BYPRODUCTS ${listed}
    VERBATIM)
  file(WRITE ${include_file}
    "if(EXISTS [==[${listed}]==])\n"
    "  include([==[${listed}]==])\n"
    "else()\n"
    "  add_test([==[${prog}_NOT_BUILT]==] [==[${prog}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# vexo_test_folder(NAME DEPS dep... [LABELS label...] [THREADED file...] [TSAN_ALL] [PER_CASE regex]):
# GoogleTest programs from every .cpp under tests/NAME, each suite registered with ctest. Files
# named *Test.cpp hold tests; any other .cpp is a helper built into every program of the folder.
# A sub-folder with its own CMakeLists.txt is left out (it declares its own programs); NAME may
# be such a nested folder (live/peer: test_live_peer).
#   THREADED file...  the test files whose tests start threads: they make test_NAME_threads,
#                     labelled "threads", which the TSan stage builds and runs. The other test
#                     files make test_NAME, labelled NAME.
#   TSAN_ALL          the TSan stage runs test_NAME too (labelled "tsan" instead of NAME): a
#                     single-threaded test still has its lock order and mutex use checked.
#   LABELS threads    without THREADED: the whole folder is test_NAME, labelled "threads".
#   PER_CASE regex    suites whose names match are registered case by case (see
#                     vexo_test_suites): tests bound by the real clock, retried one by one.
#   CLIENT file...    the test files whose tests run the client program: a ThreadSanitizer tree
#                     leaves them out (the client runs in the other trees: its Qt platform lacks
#                     the suppressions the test programs carry), rather than build tests there
#                     that could only skip.
# Sets VEXO_TEST_TARGETS in the caller to the programs made.
function(vexo_test_folder name)
  cmake_parse_arguments(ARG "TSAN_ALL" "PER_CASE" "DEPS;LABELS;THREADED;CLIENT" ${ARGN})
  set(dir ${PROJECT_SOURCE_DIR}/tests/${name})
  file(GLOB_RECURSE all_srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  foreach(f ${ARG_CLIENT})
    get_filename_component(abs ${f} ABSOLUTE BASE_DIR ${dir})
    if(NOT abs IN_LIST all_srcs)
      message(FATAL_ERROR "vexo_test_folder(${name}): CLIENT names ${f}, which is no file here")
    endif()
    if(VEXO_SANITIZE STREQUAL "tsan")
      list(REMOVE_ITEM all_srcs ${abs})
      list(REMOVE_ITEM ARG_THREADED ${f})
    endif()
  endforeach()
  # A sub-folder with a CMakeLists.txt of its own makes programs of its own.
  file(GLOB_RECURSE own_lists CONFIGURE_DEPENDS ${dir}/*/CMakeLists.txt)
  foreach(list_file ${own_lists})
    get_filename_component(sub ${list_file} DIRECTORY)
    list(FILTER all_srcs EXCLUDE REGEX "^${sub}/")
  endforeach()
  # A nested folder (live/peer) names its programs with underscores (test_live_peer).
  string(REPLACE "/" "_" name "${name}")
  set(VEXO_TEST_TARGETS "" PARENT_SCOPE)
  if(NOT all_srcs)
    return()
  endif()
  set(helpers ${all_srcs})
  list(FILTER helpers EXCLUDE REGEX "Test\\.cpp$")
  set(tests ${all_srcs})
  list(FILTER tests INCLUDE REGEX "Test\\.cpp$")

  # Which test files go into which program, and each program's label.
  set(threaded)
  if(ARG_THREADED)
    foreach(f ${ARG_THREADED})
      get_filename_component(abs ${f} ABSOLUTE BASE_DIR ${dir})
      if(NOT abs IN_LIST tests)
        message(FATAL_ERROR "vexo_test_folder(${name}): THREADED names ${f}, which is no test file here")
      endif()
      list(APPEND threaded ${abs})
      list(REMOVE_ITEM tests ${abs})
    endforeach()
  elseif("threads" IN_LIST ARG_LABELS)
    set(threaded ${tests})
    set(tests)
  endif()
  set(programs)
  if(tests)
    if(ARG_TSAN_ALL)
      set(test_${name}_label tsan)
    else()
      set(test_${name}_label ${name})
    endif()
    set(test_${name}_srcs ${tests})
    list(APPEND programs test_${name})
  endif()
  if(threaded)
    # A folder wholly threaded keeps the one program under the folder's name.
    if(tests OR ARG_THREADED)
      set(tp test_${name}_threads)
    else()
      set(tp test_${name})
    endif()
    set(${tp}_label threads)
    set(${tp}_srcs ${threaded})
    list(APPEND programs ${tp})
  endif()

  # Helpers are compiled once for every program of the folder.
  if(helpers)
    add_library(test_${name}_helpers OBJECT ${helpers})
    vexo_test_code(test_${name}_helpers)
    vexo_test_pch(test_${name}_helpers)
    target_include_directories(test_${name}_helpers PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(test_${name}_helpers PRIVATE ${ARG_DEPS} vexo_test_support GTest::gtest GTest::gmock
      Threads::Threads)
  endif()
  foreach(prog ${programs})
    add_executable(${prog} ${${prog}_srcs})
    vexo_test_code(${prog})
    vexo_test_pch(${prog})
    if(helpers)
      target_link_libraries(${prog} PRIVATE test_${name}_helpers)
    endif()
    target_include_directories(${prog} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${prog} PRIVATE ${ARG_DEPS} vexo_test_support GTest::gtest GTest::gmock GTest::gtest_main
      Threads::Threads)
    vexo_test_suites(${prog} ${${prog}_label} PER_CASE "${ARG_PER_CASE}")
    if(${prog}_label STREQUAL "threads" OR ${prog}_label STREQUAL "tsan")
      set_property(GLOBAL APPEND PROPERTY VEXO_THREAD_TESTS ${prog})
    endif()
  endforeach()
  set(VEXO_TEST_TARGETS ${programs} PARENT_SCOPE)
endfunction()

# vexo_fuzz_target(NAME SOURCE file DEPS dep... [PROGRAM var]): with VEXO_FUZZ under clang, a
# libFuzzer binary fuzz_NAME; otherwise the target joins its layer's replay program
# (fuzz_replay_LAYER, LAYER being the first word of NAME), run by ctest as the test fuzz_NAME over
# the checked-in corpus in tests/fuzz/corpus/NAME plus seeded mutations of it. One replay program
# per layer links the layer's libraries once instead of once per target. PROGRAM names a variable
# that receives the program the target's source is compiled into.
function(vexo_fuzz_target name)
  cmake_parse_arguments(ARG "" "SOURCE;PROGRAM" "DEPS" ${ARGN})
  if(VEXO_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(prog fuzz_${name})
    add_executable(${prog} ${ARG_SOURCE})
    target_compile_options(${prog} PRIVATE -fsanitize=fuzzer)
    target_link_options(${prog} PRIVATE -fsanitize=fuzzer)
  else()
    string(REGEX MATCH "^[a-z]+" layer ${name})
    set(prog fuzz_replay_${layer})
    if(NOT TARGET vexo_fuzz_replay_main)
      # The driver, compiled once for every layer's program.
      add_library(vexo_fuzz_replay_main STATIC EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/tests/fuzz/ReplayMain.cpp)
      target_include_directories(vexo_fuzz_replay_main PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    endif()
    if(NOT TARGET vexo_fuzz_replays)
      add_custom_target(vexo_fuzz_replays)
    endif()
    if(NOT TARGET ${prog})
      add_executable(${prog})
      target_link_libraries(${prog} PRIVATE vexo_fuzz_replay_main)
      vexo_unity_guard(${prog})
      add_dependencies(vexo_fuzz_replays ${prog})
      if(NOT VEXO_FUZZ_REPLAY_IN_ALL)
        set_target_properties(${prog} PROPERTIES EXCLUDE_FROM_ALL ON)
      endif()
    endif()
    # The target's source, included by a generated one that renames its entry point (so that the
    # layer's targets link into one program) and registers it in the program's table (a static
    # registration object, kept because it is a source of the program itself, not of a
    # library). The wrappers compile in batches; the packing reads the target's own source for
    # its file-private names.
    get_filename_component(src ${ARG_SOURCE} ABSOLUTE)
    set(entry VexoFuzzEntry_${name})
    set(wrap ${CMAKE_CURRENT_BINARY_DIR}/fuzz_entry_${name}.cpp)
    string(CONCAT text "// Generated: the replay target ${name}, its entry point renamed and registered.\n"
             "#include \"fuzz/ReplayRegistry.h\"\n"
             "#define LLVMFuzzerTestOneInput ${entry}\n"
             "#include \"${src}\"\n"
             "#undef LLVMFuzzerTestOneInput\n"
             "static const vexo_fuzz::Registration kRegistration_${name}(\"${name}\", &${entry});\n")
    set(old)
    if(EXISTS ${wrap})
      file(READ ${wrap} old)
    endif()
    if(NOT "${old}" STREQUAL "${text}")
      file(WRITE ${wrap} "${text}")
    endif()
    target_sources(${prog} PRIVATE ${wrap})
    set_source_files_properties(${wrap} TARGET_DIRECTORY ${prog} PROPERTIES VEXO_UNITY_SCAN ${src})
    add_test(NAME fuzz_${name}
      COMMAND ${prog} ${name} ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name})
    # A replay runs thousands of inputs, seconds to tens of seconds: a high cost makes a
    # parallel ctest start it early instead of leaving it for the end of the run.
    set_tests_properties(fuzz_${name} PROPERTIES LABELS "fuzz" TIMEOUT 600 COST 100)
  endif()
  target_include_directories(${prog} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${prog} PRIVATE ${ARG_DEPS} Threads::Threads)
  if(ARG_PROGRAM)
    set(${ARG_PROGRAM} ${prog} PARENT_SCOPE)
  endif()
endfunction()

# vexo_clang_check(): in a GCC tree, the target vexo_clang_check has clang (the libFuzzer build's
# compiler) parse every source of the libraries (vexo_library targets, the simulated network and
# the client's script parser, which the fuzz programs link), -fsyntax-only, so a form
# GCC takes and clang does not is caught without a second build tree. In a unity tree the sources
# are parsed in their unity batches (a few runs per library: the shared headers are the cost);
# otherwise one run per source. Each run leaves a stamp and a dependency file, so only what
# changed is parsed again, and cmake/clang-check.py records the runs that passed outside the
# tree (VEXO_CLANG_CHECK_CACHE): a run whose files all have a recorded text is not run again, in
# this tree, another tree or a clone at another path. A library with Qt's meta-object sources has
# them generated first (the sources include what moc writes). The fuzz replays depend on it: the
# test script builds them.
function(vexo_clang_check)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  find_program(VEXO_CLANGXX NAMES clang++-14 clang++)
  if(NOT VEXO_CLANGXX)
    message(STATUS "vexo_clang_check: no clang++; the sources are not parsed with clang")
    return()
  endif()
  # The checks that passed are recorded beside the compiler cache (or in ~/.cache without one):
  # an unchanged check costs nothing in a fresh clone at another path either. Empty: no records.
  if(NOT DEFINED VEXO_CLANG_CHECK_CACHE)
    set(where "")
    if(VEXO_CCACHE)
      execute_process(COMMAND ${VEXO_CCACHE} -k cache_dir OUTPUT_VARIABLE where
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(where)
      get_filename_component(where ${where} DIRECTORY)
    elseif(DEFINED ENV{XDG_CACHE_HOME})
      set(where $ENV{XDG_CACHE_HOME})
    elseif(DEFINED ENV{HOME})
      set(where $ENV{HOME}/.cache)
    endif()
    if(where)
      set(where ${where}/vexo-clang-check)
    endif()
    set(VEXO_CLANG_CHECK_CACHE "${where}" CACHE PATH
      "Where the clang checks that passed are recorded (at most 64 MiB); empty: none")
  endif()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _vexo_clang_check_make)
endfunction()

function(_vexo_clang_check_make)
  get_property(libraries GLOBAL PROPERTY VEXO_LIBRARIES)
  # The libFuzzer programs also link the simulated network and the client's script parser.
  foreach(extra vexo_udx_sim vexo_client_script)
    if(TARGET ${extra})
      list(APPEND libraries ${extra})
    endif()
  endforeach()
  set(dir ${CMAKE_BINARY_DIR}/clang-check)
  # The system's python3 (the one setup installs), not a version manager's shim in PATH: that
  # one took 0.8 s to start each run.
  find_program(VEXO_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(VEXO_PYTHON3 python3 REQUIRED)
  # Each check runs through cmake/clang-check.py, which serves a check whose files are unchanged
  # from the record of one that passed (in any tree, at any path) and records each one that passes.
  set(runner ${VEXO_PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/clang-check.py
    --cache "${VEXO_CLANG_CHECK_CACHE}" --source ${PROJECT_SOURCE_DIR} --binary ${PROJECT_BINARY_DIR})
  set(stamps)
  set(mocs)
  foreach(target ${libraries})
    get_target_property(automoc ${target} AUTOMOC)
    if(automoc)
      list(APPEND mocs ${target}_autogen)
    endif()
    get_target_property(srcs ${target} SOURCES)
    get_target_property(base ${target} SOURCE_DIR)
    get_target_property(unity ${target} UNITY_BUILD)
    set(groups)
    set(alone 0)
    foreach(src ${srcs})
      if(NOT src MATCHES "\\.cpp$")
        continue()
      endif()
      get_filename_component(path ${src} ABSOLUTE BASE_DIR ${base})
      set(group "")
      if(unity)
        get_source_file_property(group ${path} TARGET_DIRECTORY ${target} UNITY_GROUP)
      endif()
      if(NOT group)
        set(group ${target}_alone${alone})
        math(EXPR alone "${alone} + 1")
      endif()
      if(NOT group IN_LIST groups)
        list(APPEND groups ${group})
        set(_files_${group})
      endif()
      list(APPEND _files_${group} ${path})
    endforeach()
    set(includes "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
    set(defines "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
    foreach(group ${groups})
      set(wrapper ${dir}/${group}.cpp)
      set(text "")
      foreach(path ${_files_${group}})
        string(APPEND text "#include \"${path}\"\n")
      endforeach()
      file(CONFIGURE OUTPUT ${wrapper} CONTENT "${text}")
      set(stamp ${dir}/${group}.stamp)
      add_custom_command(OUTPUT ${stamp}
        COMMAND ${runner} --stamp ${stamp} --depfile ${stamp}.d --
          ${VEXO_CLANGXX} -std=c++20 -fsyntax-only -w
          "$<$<BOOL:${defines}>:-D$<JOIN:${defines},;-D>>"
          "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>"
          ${wrapper}
        DEPENDS ${wrapper} ${_files_${group}} ${PROJECT_SOURCE_DIR}/cmake/clang-check.py
        DEPFILE ${stamp}.d
        COMMAND_EXPAND_LISTS VERBATIM
        COMMENT "clang parses ${group}")
      list(APPEND stamps ${stamp})
    endforeach()
  endforeach()
  add_custom_target(vexo_clang_check DEPENDS ${stamps})
  if(VEXO_TESTS)
    # What the records serve and what they never do (a check that failed), with this clang.
    add_test(NAME clang_check_cache
      COMMAND ${VEXO_PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/clang-check-test.py ${VEXO_CLANGXX})
    set_tests_properties(clang_check_cache PROPERTIES LABELS lint TIMEOUT 120)
  endif()
  if(mocs)
    add_dependencies(vexo_clang_check ${mocs})
  endif()
  if(TARGET vexo_fuzz_replays)
    add_dependencies(vexo_fuzz_replays vexo_clang_check)
  endif()
endfunction()

# vexo_test_paths_relative(DIR): in the test targets of DIR and the folders under it, a definition
# NAME="path" whose path lies in the checkout or the build tree (a program's $<TARGET_FILE:...>,
# a folder) becomes NAME=VexoTestPath("S:relative") or ("B:relative"): test code then compiles to
# the same objects in a checkout at any path, and the compiler cache serves a clone elsewhere.
# support/TestPaths.h declares VexoTestPath; test programs read it through their precompiled
# header (or a forced include without one) and link it with vexo_test_support.
function(vexo_test_paths_relative dir)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    vexo_test_paths_relative(${sub})
  endforeach()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "UTILITY" OR type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    foreach(prop COMPILE_DEFINITIONS INTERFACE_COMPILE_DEFINITIONS)
      get_target_property(defs ${t} ${prop})
      if(NOT defs)
        continue()
      endif()
      set(out)
      set(changed FALSE)
      foreach(d IN LISTS defs)
        if(d MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=\"(.*)\"$")
          set(macro ${CMAKE_MATCH_1})
          set(path "${CMAKE_MATCH_2}")
          set(rooted "")
          if(path MATCHES "^\\$<TARGET_FILE:[^>]+>$")
            set(rooted "B:$<PATH:RELATIVE_PATH,${path},${PROJECT_BINARY_DIR}>")
          else()
            # The build tree first: it may lie inside the checkout.
            foreach(root B S)
              if(root STREQUAL "B")
                set(base ${PROJECT_BINARY_DIR})
              else()
                set(base ${PROJECT_SOURCE_DIR})
              endif()
              string(FIND "${path}/" "${base}/" at)
              if(rooted STREQUAL "" AND at EQUAL 0)
                file(RELATIVE_PATH rel ${base} ${path})
                set(rooted "${root}:${rel}")
              endif()
            endforeach()
          endif()
          if(NOT rooted STREQUAL "")
            set(d "${macro}=VexoTestPath(\"${rooted}\")")
            set(changed TRUE)
          endif()
        endif()
        list(APPEND out "${d}")
      endforeach()
      if(changed)
        set_property(TARGET ${t} PROPERTY ${prop} "${out}")
        if(NOT VEXO_TEST_PCH)
          if(prop STREQUAL "COMPILE_DEFINITIONS")
            target_compile_options(${t} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/support/TestPaths.h)
          else()
            target_compile_options(${t} INTERFACE -include ${PROJECT_SOURCE_DIR}/tests/support/TestPaths.h)
          endif()
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()
