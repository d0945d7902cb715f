# The grid tools: auto numbering and workbook reading over growing record counts.
add_executable(gridtools_bench ${CMAKE_CURRENT_LIST_DIR}/gridtools_bench.cpp)
target_link_libraries(gridtools_bench PRIVATE gridtools_core xlsxwriter)
