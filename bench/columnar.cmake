# The simple list: 10,000 records printed into a PDF file (fixed pages, and pages found
# one after another with running totals), and a page turn of the columnar preview.
add_executable(columnar_bench ${CMAKE_CURRENT_LIST_DIR}/columnar_bench.cpp)
target_link_libraries(columnar_bench PRIVATE reportkinds_ui)
