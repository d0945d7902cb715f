# Receiving packages whose structure file describes a hostile tree (a deep chain, a flat
# tree of thousands of nodes) and the largest trees accepted.
add_executable(receive_structure_bench ${CMAKE_CURRENT_LIST_DIR}/receive_structure_bench.cpp)
target_link_libraries(receive_structure_bench PRIVATE exchange_recv samplebuild)
target_compile_definitions(receive_structure_bench PRIVATE PERSONNEL_SAMPLE_SOURCE="${PROJECT_SOURCE_DIR}/sample/")
