# The program's start from outside: exec to the window, its title and the first form page
# painted, on a virtual X server (Xvfb); also a loop of starts counting how they ended.
if(TARGET personnel)
  add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp)
  target_link_libraries(startup_bench PRIVATE gui_virtualx)
  target_compile_definitions(startup_bench PRIVATE PERSONNEL_PROGRAM_FOLDER="${PERSONNEL_PROGRAM_DIR}")
  add_dependencies(startup_bench personnel)
endif()
