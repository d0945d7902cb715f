# The Paradox storage layer against pxlib (Debian pxlib-dev): a keyed table of 100,000
# records written, read back and searched by key. pxlib is linked into this benchmark only.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(PARADOX_BENCH_PXLIB QUIET IMPORTED_TARGET pxlib)
endif()
if(PARADOX_BENCH_PXLIB_FOUND)
  add_executable(paradox_bench ${CMAKE_CURRENT_LIST_DIR}/paradox_bench.cpp)
  target_link_libraries(paradox_bench PRIVATE paradox PkgConfig::PARADOX_BENCH_PXLIB)
endif()
