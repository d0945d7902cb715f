# The expression language: lexer, parser, evaluator, functions, LIKE, pinyin, text
# services, SQL and filter text, the expression history and the join register.
set(expr_sources
  ${CMAKE_CURRENT_LIST_DIR}/exprlexer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exprparser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/expreval.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exprfunctions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exprutil.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exprlike.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exprpinyin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exprtext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exprsql.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exprsqlreg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exprhistory.cpp
)
target_sources(data PRIVATE ${expr_sources})
# The generated pinyin table (resources/pinyin.cmake).
target_link_libraries(data PUBLIC pinyin_table)

personnel_test(data_expr_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/exprlexer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exprparser_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/expreval_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exprfunctions_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exprlike_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exprpinyin_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exprtext_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exprsql_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exprhistory_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exprfuzz_test.cpp
  LIBS data)
