# Language-driver tables of the table engine: generated at build time from the system's
# code-page converters and compiled into the program as one byte array.
add_executable(gen_langdrivers ${PROJECT_SOURCE_DIR}/tools/gen_langdrivers.cpp)

set(PDX_LANGDRIVERS_CPP ${CMAKE_CURRENT_BINARY_DIR}/pdx_langdrivers_data.cpp)
add_custom_command(
  OUTPUT ${PDX_LANGDRIVERS_CPP}
  COMMAND gen_langdrivers ${PDX_LANGDRIVERS_CPP}
  DEPENDS gen_langdrivers
  COMMENT "Generating the language-driver resource"
  VERBATIM)

add_library(pdx_langdrivers STATIC ${PDX_LANGDRIVERS_CPP})
