# Packing and unpacking a mixed corpus in both codings, beside raw zlib and compress(1).
add_executable(package_bench ${CMAKE_CURRENT_LIST_DIR}/package_bench.cpp)
target_link_libraries(package_bench PRIVATE archive)
