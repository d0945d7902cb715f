# The program's start on the sample: from starting the supplier to the first form page
# painted in the main window.
if(TARGET app_ui)
  add_executable(mainwin_bench ${CMAKE_CURRENT_LIST_DIR}/mainwin_bench.cpp)
  target_link_libraries(mainwin_bench PRIVATE app_ui samplebuild)
  target_compile_definitions(mainwin_bench PRIVATE PERSONNEL_SAMPLE_SOURCE="${PROJECT_SOURCE_DIR}/sample/")
endif()
