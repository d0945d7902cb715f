# One supplier transaction around a piece of work (the main window's commands, receiving).
target_sources(data PRIVATE ${CMAKE_CURRENT_LIST_DIR}/transaction.cpp)

personnel_test(data_transaction_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transaction_test.cpp
  LIBS data)
