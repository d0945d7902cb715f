# Receiving a submission package: the sample person, and a person with 1,000 rows in every
# detail table, received from a file of either table format.
add_executable(exchange_receive_bench ${CMAKE_CURRENT_LIST_DIR}/exchange_receive_bench.cpp)
target_link_libraries(exchange_receive_bench PRIVATE exchange_recv samplebuild)
target_compile_definitions(exchange_receive_bench PRIVATE PERSONNEL_SAMPLE_SOURCE="${PROJECT_SOURCE_DIR}/sample/")
