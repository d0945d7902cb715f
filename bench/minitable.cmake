# MiniTable against SQLite: bulk insert into an indexed table, key lookups, full scan.
find_library(MINITABLE_BENCH_SQLITE sqlite3)
if(MINITABLE_BENCH_SQLITE)
  add_executable(minitable_bench ${CMAKE_CURRENT_LIST_DIR}/minitable_bench.cpp)
  target_link_libraries(minitable_bench PRIVATE minitable ${MINITABLE_BENCH_SQLITE})
endif()
