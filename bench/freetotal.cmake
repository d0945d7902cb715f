# The free-total statistics: one calculation over 100,000 detail rows.
add_executable(freetotal_bench ${CMAKE_CURRENT_LIST_DIR}/freetotal_bench.cpp)
target_link_libraries(freetotal_bench PRIVATE reportkinds)
