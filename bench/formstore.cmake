# The electronic form's working copies: save, load and check of the sample person with
# 200 rows in every detail copy.
add_executable(formstore_bench ${CMAKE_CURRENT_LIST_DIR}/formstore_bench.cpp)
target_link_libraries(formstore_bench PRIVATE personnel_form samplebuild)
target_compile_definitions(formstore_bench PRIVATE PERSONNEL_SAMPLE_SOURCE="${PROJECT_SOURCE_DIR}/sample/")
