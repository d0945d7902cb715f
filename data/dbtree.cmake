# The database tree: nodes of client datasets linked as master and detail, expressions
# and aggregates over the tree, node filters, view information and tree bookmarks.
target_sources(data PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dbtree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbtreeexpr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbtreefilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbtreeview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/personrecords.cpp
)

personnel_test(data_dbtree_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dbtree_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dbtreeexpr_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dbtreerows_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dbtreefilter_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dbtreeview_test.cpp
  LIBS data)
