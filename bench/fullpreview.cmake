# The full report preview: each page of the sample drawn at 100 % and 200 %, and print
# runs of the sample into PDF files (pages per second).
add_executable(fullpreview_bench ${CMAKE_CURRENT_LIST_DIR}/fullpreview_bench.cpp)
target_link_libraries(fullpreview_bench PRIVATE report_ui samplebuild)
target_compile_definitions(fullpreview_bench PRIVATE PERSONNEL_SAMPLE_SOURCE="${PROJECT_SOURCE_DIR}/sample/")
