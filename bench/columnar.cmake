# The simple list: 10,000 records printed into a PDF file (fixed pages, and pages found
# one after another with running totals), beside the same pages written by ReportLab
# (bench/columnar_peer.py), and a page turn of the columnar preview.
add_executable(columnar_bench ${CMAKE_CURRENT_LIST_DIR}/columnar_bench.cpp)
target_link_libraries(columnar_bench PRIVATE reportkinds_ui)
target_compile_definitions(columnar_bench PRIVATE PERSONNEL_BENCH_DIR="${CMAKE_CURRENT_LIST_DIR}")
