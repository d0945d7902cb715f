# The database tree: aggregates over the detail records of a master, evaluated over and over.
add_executable(dbtree_bench ${CMAKE_CURRENT_LIST_DIR}/dbtree_bench.cpp)
target_link_libraries(dbtree_bench PRIVATE data)
