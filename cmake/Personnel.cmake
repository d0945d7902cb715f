# personnel_test(NAME SOURCES a_test.cpp ... LIBS lib ... [GUI] [SMOKE])
# SMOKE marks the quick cases that tools/start.sh runs before the program exists.
#
# NAME becomes an object library holding the test sources, so a folder may still set
# compile definitions on it after the call. The test programs themselves are made once
# the folder's CMakeLists.txt is done: one program per folder and kind (plain, SMOKE,
# GUI) links the objects of all its NAMEs. Every test program links most of the tree
# statically, and under the sanitizers those links were a large share of a CI run.
# Test names stay unique across the files of a folder (one program runs them all).
#
# A GUI test program brings its own main() (gui/test_main.cpp), which sets
# QT_QPA_PLATFORM=offscreen before the application object is made; it is left out of
# the object libraries and compiled once per GUI program. Every other program uses
# gtest_main.
function(personnel_test name)
  if(NOT PERSONNEL_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "GUI;SMOKE" "" "SOURCES;LIBS" ${ARGN})
  set(gui_main ${PROJECT_SOURCE_DIR}/gui/test_main.cpp)
  set(sources)
  foreach(source IN LISTS T_SOURCES)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(T_GUI AND path STREQUAL gui_main)
      continue()
    endif()
    list(APPEND sources ${path})
  endforeach()
  add_library(${name} OBJECT ${sources})
  if(PERSONNEL_SANITIZE)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  target_link_libraries(${name} PUBLIC ${T_LIBS} GTest::gtest GTest::gmock)
  if(T_GUI)
    personnel_test_headers(${name} personnel_gui_test_headers gui)
  else()
    personnel_test_headers(${name} personnel_test_headers "")
  endif()

  if(T_GUI)
    set(kind gui)
  elseif(T_SMOKE)
    set(kind smoke)
  else()
    set(kind unit)
  endif()
  get_property(groups DIRECTORY PROPERTY PERSONNEL_TEST_KINDS)
  if(NOT groups)
    cmake_language(DEFER CALL personnel_make_test_programs)
  endif()
  if(NOT kind IN_LIST groups)
    set_property(DIRECTORY APPEND PROPERTY PERSONNEL_TEST_KINDS ${kind})
  endif()
  set_property(DIRECTORY APPEND PROPERTY PERSONNEL_TESTS_${kind} ${name})
endfunction()

# Called at the end of a folder's CMakeLists.txt: makes that folder's test programs.
function(personnel_make_test_programs)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" folder "${folder}")
  get_property(kinds DIRECTORY PROPERTY PERSONNEL_TEST_KINDS)
  foreach(kind IN LISTS kinds)
    get_property(parts DIRECTORY PROPERTY PERSONNEL_TESTS_${kind})
    set(program ${folder}_tests)
    if(NOT kind STREQUAL "unit")
      set(program ${folder}_${kind}_tests)
    endif()
    if(kind STREQUAL "gui")
      add_executable(${program} ${PROJECT_SOURCE_DIR}/gui/test_main.cpp)
      target_link_libraries(${program} PRIVATE ${parts} gui GTest::gtest GTest::gmock)
    else()
      add_executable(${program})
      target_link_libraries(${program} PRIVATE ${parts} GTest::gtest_main GTest::gmock)
    endif()
    set(labels unit)
    if(kind STREQUAL "smoke")
      set(labels smoke)
    endif()
    gtest_discover_tests(${program}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      DISCOVERY_TIMEOUT 120
      PROPERTIES TIMEOUT 600 LABELS "${labels}" ENVIRONMENT "PERSONNEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endforeach()
endfunction()

# The headers nearly every test source includes (GoogleTest, the standard library and,
# for GUI tests, the widgets), precompiled once for all tests of a kind: parsing them
# was about a third of a test source's compile time.
function(personnel_test_headers target holder libs)
  if(NOT TARGET ${holder})
    set(source ${PROJECT_BINARY_DIR}/${holder}.cpp)
    if(NOT EXISTS ${source})
      file(WRITE ${source} "// Precompiled headers of the tests.\n")
    endif()
    add_library(${holder} OBJECT ${source})
    if(PERSONNEL_SANITIZE)
      target_compile_options(${holder} PRIVATE -O0)
    endif()
    target_link_libraries(${holder} PUBLIC ${libs} GTest::gtest GTest::gmock)
    set(headers <gtest/gtest.h> <algorithm> <filesystem> <fstream> <functional> <map>
        <memory> <optional> <set> <sstream> <string> <variant> <vector>)
    if(libs)
      list(APPEND headers <QApplication> <QCheckBox> <QComboBox> <QKeyEvent> <QLabel>
           <QLineEdit> <QPlainTextEdit> <QPushButton> <QToolButton>)
    endif()
    target_precompile_headers(${holder} PRIVATE ${headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${holder})
endfunction()
