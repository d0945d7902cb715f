# The data grid: a 100,000-record client dataset paged through with PageDown, each page
# painted into an image.
add_executable(dbgrid_bench ${CMAKE_CURRENT_LIST_DIR}/dbgrid_bench.cpp)
target_link_libraries(dbgrid_bench PRIVATE controls_widgets)
