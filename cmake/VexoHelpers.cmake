# Helpers shared by the folders' CMakeLists.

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
endfunction()

# vexo_test_folder(NAME DEPS dep... [LABELS label...]): one GoogleTest executable
# test_NAME from every .cpp under tests/NAME, each case registered with ctest.
function(vexo_test_folder name)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${name}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} vexo_test_support GTest::gtest GTest::gmock GTest::gtest_main
    Threads::Threads)
  # One label per test (a list would be split by gtest_discover_tests): "threads"
  # for the folders the TSan build runs, else the folder's name.
  if("threads" IN_LIST ARG_LABELS)
    set(label threads)
  else()
    set(label ${name})
  endif()
  gtest_discover_tests(test_${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    PROPERTIES LABELS ${label} TIMEOUT 300
    DISCOVERY_TIMEOUT 60)
  if("threads" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY VEXO_THREAD_TESTS test_${name})
  endif()
endfunction()

# vexo_fuzz_target(NAME SOURCE file DEPS dep...): with VEXO_FUZZ under clang, a
# libFuzzer binary; otherwise a replay program run by ctest over the checked-in
# corpus in tests/fuzz/corpus/NAME plus seeded mutations of it.
function(vexo_fuzz_target name)
  cmake_parse_arguments(ARG "" "SOURCE" "DEPS" ${ARGN})
  if(VEXO_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(fuzz_${name} ${ARG_SOURCE})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(fuzz_${name} ${ARG_SOURCE} ${PROJECT_SOURCE_DIR}/tests/fuzz/ReplayMain.cpp)
    add_test(NAME fuzz_${name}
      COMMAND fuzz_${name} ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name})
    set_tests_properties(fuzz_${name} PROPERTIES LABELS "fuzz" TIMEOUT 600)
  endif()
  target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS} Threads::Threads)
endfunction()
