# Data dictionary: code dictionaries, record carry-over, the dictionary with its cache
# stream and editable entries, opened tables with rights, the expression bindings, table
# building and the upgrades of the system tables.
target_sources(data PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dicttypes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/codebase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/carryinfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dictionary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dictstream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/datacontext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dictcatalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dictedit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tablebuild.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exprbind.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dictrights.cpp
  ${CMAKE_CURRENT_LIST_DIR}/upgrade.cpp
)
target_link_libraries(data PUBLIC expr)

personnel_test(data_dictionary_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dicttypes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/codebase_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/carryinfo_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dictionary_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dictedit_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exprbind_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dictrights_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cascadelog_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/commitlog_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/twoprograms_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dictcatalog_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/datacontext_test.cpp
  LIBS data)

# Table building and the upgrades of the system tables, with their step-by-step fault and
# kill tests, in a binary of their own so that each stays short.
personnel_test(data_tablebuild_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tablebuild_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/upgrade_test.cpp
  LIBS data storedheads)
