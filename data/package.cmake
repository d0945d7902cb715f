# Package archive: the package file, its LZW and zlib coding, volumes on removable media.
find_package(ZLIB REQUIRED)
target_sources(data PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/package.cpp
  ${CMAKE_CURRENT_LIST_DIR}/removable.cpp)
target_link_libraries(data PUBLIC ZLIB::ZLIB)

personnel_test(package_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/package_test.cpp ${CMAKE_CURRENT_LIST_DIR}/removable_test.cpp
  LIBS data)
