# Shared build settings and helpers for every target of the project.

set(QC_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND QC_WARNINGS -Wshadow=local)
endif()
if(QC_WERROR)
  list(APPEND QC_WARNINGS -Werror)
endif()

# qc_library(NAME SOURCES... [DEPS targets...])
function(qc_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${QC_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# The suites' compile flags, shared with the one precompiled header they all use.
function(qc_test_flags name)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  # -pthread as the libraries' own flags give it to every suite, and the precompiled header is used
  # only where it defines the same.
  target_compile_options(${name} PRIVATE ${QC_WARNINGS} -pthread)
  # Through a precompiled header GCC 12 no longer keeps its bounds and overflow warnings quiet in the
  # standard library's own inlined code, where they are false (a std::string in a braced list).
  if(QC_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
  endif()
  # The suites' own sources (GoogleTest's macros and matchers, mostly) at -O1: about a quarter less
  # compile time on a two-core machine, and the code they test keeps the build type's -O2.
  if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
    target_compile_options(${name} PRIVATE -O1)
  endif()
  target_compile_definitions(${name} PRIVATE
    QC_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QC_BINARY_DIR="${PROJECT_BINARY_DIR}")
endfunction()

# GoogleTest, the JSON library and the standard headers, parsed once for every suite: they were
# about half of a suite file's compile time. Only headers from outside the tree go in, so an edit of
# our own headers rebuilds no more than it did.
function(qc_test_pch)
  add_executable(qc_test_pch ${PROJECT_SOURCE_DIR}/tests/pch_anchor.cpp)
  qc_test_flags(qc_test_pch)
  target_link_libraries(qc_test_pch PRIVATE GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads
    nlohmann_json::nlohmann_json)
  target_precompile_headers(qc_test_pch PRIVATE
    <gtest/gtest.h> <nlohmann/json.hpp>
    <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib> <cstring>
    <filesystem> <fstream> <functional> <future> <map> <memory> <mutex> <optional> <random> <set>
    <sstream> <stdexcept> <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>)
endfunction()

# qc_test(NAME SOURCES... [DEPS targets...]): one GoogleTest binary, each test a CTest case. Every
# suite may drive the program through the headless desktop backend.
function(qc_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT QC_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  qc_test_flags(${name})
  if(QC_PCH)
    if(NOT TARGET qc_test_pch)
      qc_test_pch()
    endif()
    target_precompile_headers(${name} REUSE_FROM qc_test_pch)
  endif()
  if(QC_UNITY_TESTS GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QC_UNITY_TESTS})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} qc_platform_headless GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # The limits only catch a hang, on a busy two-core machine too.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 300 PROPERTIES TIMEOUT 300)
endfunction()

# qc_subsystem(NAME DEPS... [EXCLUDE files...]): a library of every .cpp in this folder (and its
# commands/ folder) but the excluded ones, and one test binary of every .cpp in tests/<folder>. New
# files need no edit of any list.
function(qc_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/commands/*.cpp)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(NOT sources)
    # A folder whose code has not arrived yet: an empty target keeps its dependents linking.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  qc_library(${name} SOURCES ${sources} DEPS ${ARG_DEPS})
  file(GLOB tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(tests)
    qc_test(${name}_tests SOURCES ${tests} DEPS ${name} ${ARG_TEST_DEPS})
  endif()
endfunction()
