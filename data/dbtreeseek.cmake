# Positioning a node of the database tree on its n-th record (the reports' pages).
target_sources(data PRIVATE ${CMAKE_CURRENT_LIST_DIR}/dbtreeseek.cpp)

personnel_test(data_dbtreeseek_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dbtreeseek_test.cpp LIBS data)
