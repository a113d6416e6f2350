# The reader of what an entry's file says of itself, over media that the
# tests make with ImageMagick, exiftool and ffmpeg.
add_executable(tesmar_metadata_tests ${CMAKE_CURRENT_LIST_DIR}/cli/entry_metadata_test.cpp)
target_link_libraries(tesmar_metadata_tests PRIVATE
  tesmar_metadata_linked tesmar_test_support tesmar_warnings GTest::gtest_main)
gtest_discover_tests(tesmar_metadata_tests DISCOVERY_TIMEOUT 60)
