# Local supplier: a delete that cascades over the referring rows of a user table.
add_executable(supplier_bench ${CMAKE_CURRENT_LIST_DIR}/supplier_bench.cpp)
target_link_libraries(supplier_bench PRIVATE data)
