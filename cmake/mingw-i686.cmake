# 32-bit Windows (x86), the release build.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TESMAR_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
