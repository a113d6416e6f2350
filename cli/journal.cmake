# The run journal (written before the first rename, read back for the list
# of runs and for undo) and the planning of a recovery from it.
add_library(tesmar_journal STATIC
  ${CMAKE_CURRENT_LIST_DIR}/journal_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/journal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/journal_index.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recovery_posix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_states.cpp
)
target_include_directories(tesmar_journal PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# libdeflate for the journal's CRC-32.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TESMAR_DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
target_link_libraries(tesmar_journal PUBLIC tesmar_posix PRIVATE PkgConfig::TESMAR_DEFLATE tesmar_warnings)
