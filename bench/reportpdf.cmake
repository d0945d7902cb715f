# Every report of the sample's menu printed into a PDF file over 10,000 records (or the
# counts asked for), one row per kind; --default-heap for the figures without the
# program's heap set-up.
add_executable(reportpdf_bench ${CMAKE_CURRENT_LIST_DIR}/reportpdf_bench.cpp)
target_link_libraries(reportpdf_bench PRIVATE reportrunner reportkinds_ui report_ui samplebuild)
target_compile_definitions(reportpdf_bench PRIVATE PERSONNEL_SAMPLE_SOURCE="${PROJECT_SOURCE_DIR}/sample/")
