# The pinyin table: generated at build time from the Unicode Han database that the
# unicode-data package installs, compiled into the program as a byte array.
find_package(BZip2 REQUIRED)

find_file(PERSONNEL_UNIHAN_READINGS
  NAMES Unihan_Readings.txt.bz2 Unihan_Readings.txt
  PATHS /usr/share/unicode /usr/share/unicode-data
  NO_DEFAULT_PATH)
if(NOT PERSONNEL_UNIHAN_READINGS)
  message(FATAL_ERROR "Unihan_Readings.txt(.bz2) not found: install the unicode-data package (tools/setup.sh)")
endif()

add_executable(gen_pinyin ${PROJECT_SOURCE_DIR}/tools/gen_pinyin.cpp)
target_link_libraries(gen_pinyin PRIVATE base BZip2::BZip2)

set(pinyin_table_source ${CMAKE_CURRENT_BINARY_DIR}/pinyin_table.cpp)
add_custom_command(
  OUTPUT ${pinyin_table_source}
  COMMAND gen_pinyin ${PERSONNEL_UNIHAN_READINGS} ${pinyin_table_source}
  DEPENDS gen_pinyin ${PERSONNEL_UNIHAN_READINGS}
  COMMENT "Generating the pinyin table"
  VERBATIM)

add_library(pinyin_table STATIC ${pinyin_table_source})
