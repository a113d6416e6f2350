# The journal library's suite: the file format, writing and its failures,
# locks, retention, the list of runs and the planning of recoveries.
add_executable(tesmar_journal_tests
  ${CMAKE_CURRENT_LIST_DIR}/cli/journal_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/journal_recovery_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/run_states_test.cpp
)
target_link_libraries(tesmar_journal_tests PRIVATE
  tesmar_journal tesmar_text tesmar_engine tesmar_posix tesmar_test_support tesmar_warnings GTest::gtest_main)
gtest_discover_tests(tesmar_journal_tests DISCOVERY_TIMEOUT 60)
