# Generating a submission: the options, field choice, table choice and backup dialogs, and
# the exchange the main window calls.
target_sources(exchange_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/gendlgs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genexchange.cpp
)

personnel_test(exchange_gendlgs_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gendlgs_test.cpp ${PROJECT_SOURCE_DIR}/gui/test_main.cpp
  LIBS exchange_ui)
