# vz_unit_test(NAME SOURCES... LIBS ...): a GoogleTest executable registered with CTest.
function(vz_unit_test name)
  if(NOT VZ_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# vz_integration_test(NAME SCRIPT [LABELS ...]): a Python integration test driving the harness.
function(vz_integration_test name script)
  if(NOT VZ_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LABELS" ${ARGN})
  add_test(NAME ${name}
           COMMAND ${Python3_EXECUTABLE} -u ${script}
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/integration)
  set_tests_properties(${name} PROPERTIES
    TIMEOUT 600
    LABELS "integration;${T_LABELS}"
    ENVIRONMENT "VZ_INVOKE=$<TARGET_FILE:vezirivivur-invoke>;VZ_BUILD_DIR=${CMAKE_BINARY_DIR};VZ_SOURCE_DIR=${CMAKE_SOURCE_DIR};PYTHONDONTWRITEBYTECODE=1")
endfunction()
