# Reading workbooks that are small on disk and large unpacked, and sheets of the format's
# size: time and peak memory of each reading, in a child process of its own.
add_executable(workbookread_bench ${CMAKE_CURRENT_LIST_DIR}/workbookread_bench.cpp)
target_link_libraries(workbookread_bench PRIVATE gridtools_core minizip)
