# The expression evaluator: one compiled expression evaluated a million times, over a
# made-up record and through a client dataset's binding.
add_executable(expr_bench ${CMAKE_CURRENT_LIST_DIR}/expr_bench.cpp)
target_link_libraries(expr_bench PRIVATE expr data db)
