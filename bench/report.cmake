# Text layout and drawing of report cells into an offscreen image and a PDF.
add_executable(report_bench ${CMAKE_CURRENT_LIST_DIR}/report_bench.cpp)
target_link_libraries(report_bench PRIVATE report_ui)
