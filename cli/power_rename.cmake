# --regex, --number and --unicode-case: PCRE2's 16-bit library and ICU's
# case mapping, both from the distribution.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TESMAR_PCRE2 REQUIRED IMPORTED_TARGET libpcre2-16)
pkg_check_modules(TESMAR_ICU_UC REQUIRED IMPORTED_TARGET icu-uc)

add_library(tesmar_power STATIC
  ${CMAKE_CURRENT_LIST_DIR}/pattern_rewrite.cpp
  ${CMAKE_CURRENT_LIST_DIR}/numbering.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unicode_case.cpp
  ${CMAKE_CURRENT_LIST_DIR}/power_rename.cpp
)
target_include_directories(tesmar_power PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tesmar_power
  PUBLIC tesmar_engine
  PRIVATE PkgConfig::TESMAR_PCRE2 PkgConfig::TESMAR_ICU_UC tesmar_warnings)
