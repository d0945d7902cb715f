# The receiving half of the submission exchange: dataset maps, the import and receiving
# (Qt-free), and the conflict dialog with the on-screen side of a receive (ui/).
add_library(exchange_recv STATIC
  ${CMAKE_CURRENT_LIST_DIR}/maps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import.cpp
  ${CMAKE_CURRENT_LIST_DIR}/receive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/restore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serverpaths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sqltext.cpp
)
target_link_libraries(exchange_recv PUBLIC exchange data db base)

personnel_test(exchange_import_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/import_test.cpp ${CMAKE_CURRENT_LIST_DIR}/receive_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/receive_dates_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/serverpaths_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sqltext_test.cpp
  LIBS exchange_recv)

add_library(exchange_recv_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ui/conflictdlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/receiveui.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/recvexchange.cpp
)
target_link_libraries(exchange_recv_ui PUBLIC exchange_recv exchange_ui controls_widgets gui)

personnel_test(exchange_conflictdlg_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui/conflictdlg_test.cpp ${PROJECT_SOURCE_DIR}/gui/test_main.cpp
  LIBS exchange_recv_ui)

personnel_test(exchange_receive_sample_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/receive_sample_test.cpp
  LIBS exchange_recv samplefixture personnel_form)

personnel_test(exchange_dlgreceive_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui/dlgreceive_test.cpp ${PROJECT_SOURCE_DIR}/gui/test_main.cpp
  LIBS exchange_recv_ui samplefixture)
