# Generating a submission package: the sample person, and a person with 1,000 rows in
# every detail table, written to a file in both table formats.
add_executable(exchange_bench ${CMAKE_CURRENT_LIST_DIR}/exchange_bench.cpp)
target_link_libraries(exchange_bench PRIVATE exchange samplebuild)
target_compile_definitions(exchange_bench PRIVATE PERSONNEL_SAMPLE_SOURCE="${PROJECT_SOURCE_DIR}/sample/")
