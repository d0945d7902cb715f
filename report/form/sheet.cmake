# The sheet's full report with its cell keys, and the geometry of moving between cells.
target_sources(personnel_form PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/editreport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sheetgeom.cpp
)

personnel_test(form_sheet_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/editreport_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sheetgeom_test.cpp
  LIBS personnel_form samplefixture)
