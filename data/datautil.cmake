target_sources(data PRIVATE ${CMAKE_CURRENT_LIST_DIR}/datautil.cpp)

personnel_test(data_datautil_test SMOKE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/datautil_test.cpp
  LIBS data)
