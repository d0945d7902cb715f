# The grid engine: a 100-column by 10,000-row grid painted page by page into an image.
add_executable(grid_bench ${CMAKE_CURRENT_LIST_DIR}/grid_bench.cpp)
target_link_libraries(grid_bench PRIVATE controls_widgets)
