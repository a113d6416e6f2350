# The command line's parser and help, and the manual and the shell
# completions held to its option table.
add_executable(tesmar_command_line_tests
  cli/command_line_test.cpp
  cli/completion_test.cpp
)
target_link_libraries(tesmar_command_line_tests PRIVATE
  tesmar_cli tesmar_test_support tesmar_warnings GTest::gtest_main)
target_compile_definitions(tesmar_command_line_tests PRIVATE
  TESMAR_DIST_DIR="${PROJECT_SOURCE_DIR}/dist"
  TESMAR_PROGRAM="$<TARGET_FILE:tesmar>"
  TESMAR_ZSH_DRIVER="${CMAKE_CURRENT_LIST_DIR}/cli/complete_in_zsh.zsh"
  TESMAR_ZSH_DUMP="${CMAKE_CURRENT_BINARY_DIR}/tesmar-test-zcompdump")
# The completions ask tesmar itself for a folder's runs.
add_dependencies(tesmar_command_line_tests tesmar)
# The program's messages are English, whatever the locale of the shell
# that runs the suite; the tests of the languages set their own.
gtest_discover_tests(tesmar_command_line_tests DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "LC_ALL=C.UTF-8;LANGUAGE=")
