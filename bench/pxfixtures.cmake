# Test tables written by pxlib (Debian pxlib-dev), an independent writer of the table
# format, and the engine's tables read back by pxlib. pxlib is linked into this program
# only; the tests read the files it wrote, committed under paradox/testdata/pxlib.
#   cmake --build --preset asan --target pxfixtures_regenerate   writes them again
#   build/asan/bench/pxfixtures check                            engine -> pxlib figures
# pxlib as bench/paradox.cmake (included before this file) found it.
if(TARGET PkgConfig::PARADOX_BENCH_PXLIB)
  add_executable(pxfixtures ${CMAKE_CURRENT_LIST_DIR}/pxfixtures.cpp)
  target_link_libraries(pxfixtures PRIVATE paradox PkgConfig::PARADOX_BENCH_PXLIB)
  add_custom_target(pxfixtures_regenerate
    COMMAND pxfixtures write ${PROJECT_SOURCE_DIR}/paradox/testdata/pxlib
    DEPENDS pxfixtures
    COMMENT "Writing the pxlib test tables into paradox/testdata/pxlib"
    VERBATIM)
endif()
