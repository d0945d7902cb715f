target_sources(data PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fieldutil.cpp)
target_link_libraries(data PUBLIC db)

personnel_test(data_fieldutil_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fieldutil_test.cpp
  LIBS data)
