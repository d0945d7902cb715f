# The electronic form on the sample person with 200 rows in each detail copy: start to the
# first page, a Tab move and a page change, each with the page image drawn.
add_executable(sheet_bench ${CMAKE_CURRENT_LIST_DIR}/sheet_bench.cpp)
target_link_libraries(sheet_bench PRIVATE personnel_form_ui samplebuild)
target_compile_definitions(sheet_bench PRIVATE PERSONNEL_SAMPLE_SOURCE="${PROJECT_SOURCE_DIR}/sample/")
