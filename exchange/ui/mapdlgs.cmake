# The receive's mapping dialogs (the dataset maps, a map's field pairs, the dataset
# expression dialog for the re-send condition); generating fills tables through the
# server paths of the receiving half when the supplier is an SQL server.
target_sources(exchange_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/mapdlgs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dsexprdlg.cpp
)
target_link_libraries(exchange_ui PUBLIC exchange_recv controls_ui clientdsgrid reportkinds_ui)

personnel_test(exchange_mapdlgs_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mapdlgs_test.cpp ${PROJECT_SOURCE_DIR}/gui/test_main.cpp
  LIBS exchange_ui exchange_recv samplefixture)

# The round trip of the sample person seen on the form's pages.
personnel_test(exchange_roundtrip_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/roundtrip_test.cpp ${PROJECT_SOURCE_DIR}/gui/test_main.cpp
  LIBS exchange_recv personnel_form_ui samplefixture)
