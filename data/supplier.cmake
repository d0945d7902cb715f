# Data supplier: the supplier interface, the local supplier, login, users, rights,
# the operation log.

target_sources(data PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/suppliersettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/supplieridle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/supplierlogin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/suppliertables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/supplierfiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/supplier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rebuildrights.cpp
  ${CMAKE_CURRENT_LIST_DIR}/writeremovals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/storedrows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/supplierusers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/supplierrequests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lsupplier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tablefilewords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/supplierexprenv.cpp
)
target_link_libraries(data PUBLIC db expr)

personnel_test(data_supplier_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/supplieridle_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/supplierfiles_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/suppliercore_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/supplierrequests_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lsupplier_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lsupplier_twoprocess_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/supplierusers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/supplierexprenv_test.cpp
  LIBS data)
