target_sources(data PRIVATE ${CMAKE_CURRENT_LIST_DIR}/datautil.cpp)
