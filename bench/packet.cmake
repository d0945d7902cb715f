# Loading a saved client dataset (binary packet) beside SQLite reading the same rows, at
# 100,000 and 1,000,000 records.
find_library(PACKET_BENCH_SQLITE sqlite3)
if(PACKET_BENCH_SQLITE)
  add_executable(packet_bench ${CMAKE_CURRENT_LIST_DIR}/packet_bench.cpp)
  target_link_libraries(packet_bench PRIVATE db ${PACKET_BENCH_SQLITE})
endif()
