# The field editors: the code dictionary of 50,000 codes, a reference list of 10,000 rows,
# and a large picture fitted into a picture control.
add_executable(fieldedit_bench ${CMAKE_CURRENT_LIST_DIR}/fieldedit_bench.cpp)
target_link_libraries(fieldedit_bench PRIVATE controls_widgets)
