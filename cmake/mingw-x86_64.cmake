# 64-bit Windows (x86-64), the build that runs under Wine here.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(TESMAR_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
