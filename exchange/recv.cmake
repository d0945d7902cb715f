# The receiving half of the submission exchange (Qt-free): dataset maps and the import.
add_library(exchange_recv STATIC
  ${CMAKE_CURRENT_LIST_DIR}/maps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import.cpp
)
target_link_libraries(exchange_recv PUBLIC data db base)

personnel_test(exchange_import_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/import_test.cpp
  LIBS exchange_recv)
