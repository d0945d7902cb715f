# Working copies and the ".PD" stream, item notes, reconciling and the form's save and check.
target_sources(personnel_form PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/datastorer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/modulememo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reconcile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/formdata.cpp
  ${CMAKE_CURRENT_LIST_DIR}/catchup.cpp
)

personnel_test(formstore_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/datastorer_test.cpp ${CMAKE_CURRENT_LIST_DIR}/modulememo_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reconcile_test.cpp
  LIBS personnel_form)

personnel_test(formcheck_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/formcheck_test.cpp
  LIBS personnel_form samplefixture)
