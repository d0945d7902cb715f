# Generating a submission: the private work folder, the generating run and the field choice.
target_sources(exchange PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/workfolder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/subtable_mt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/subtable_pdx.cpp
  ${CMAKE_CURRENT_LIST_DIR}/generate.cpp
)

personnel_test(exchange_generate_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/workfolder_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/generate_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/generate_test_minitable.cpp
  LIBS exchange)

personnel_test(exchange_generate_sample_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/generate_sample_test.cpp
  LIBS exchange samplefixture)
