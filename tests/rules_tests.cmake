# The suite of the command line's name steps: --regex, --number,
# --unicode-case, --translit and the placeholders of values from files.
add_executable(tesmar_rules_tests
  ${CMAKE_CURRENT_LIST_DIR}/cli/pattern_rewrite_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/numbering_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/unicode_case_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/unicode_runs_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/transliteration_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/power_plan_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/placeholders_test.cpp
)
target_link_libraries(tesmar_rules_tests PRIVATE
  tesmar_rules tesmar_posix tesmar_test_support tesmar_warnings GTest::gtest_main)
gtest_discover_tests(tesmar_rules_tests DISCOVERY_TIMEOUT 60)
