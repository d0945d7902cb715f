# personnel_test(NAME SOURCES a_test.cpp ... LIBS lib ... [GUI] [SMOKE])
# SMOKE marks the quick cases that tools/start.sh runs before the program exists.
# Builds one GoogleTest binary and registers its cases with ctest.
# A GUI test binary brings its own main(), which sets QT_QPA_PLATFORM=offscreen
# before the application object is made; every other binary uses gtest_main.
function(personnel_test name)
  if(NOT PERSONNEL_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "GUI;SMOKE" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(PERSONNEL_SANITIZE)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  if(T_GUI)
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  endif()
  set(labels unit)
  if(T_SMOKE)
    set(labels smoke)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 600 LABELS "${labels}" ENVIRONMENT "PERSONNEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
