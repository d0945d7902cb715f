# The sample full report and a 200-row embedded list printed to PDF.
add_executable(fullreport_bench ${CMAKE_CURRENT_LIST_DIR}/fullreport_bench.cpp)
target_link_libraries(fullreport_bench PRIVATE report_ui samplebuild)
target_compile_definitions(fullreport_bench PRIVATE PERSONNEL_SAMPLE_SOURCE="${PROJECT_SOURCE_DIR}/sample/")
