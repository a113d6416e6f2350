#include "tesmar/win32_file_system.h"

#include <gtest/gtest.h>

TEST(Win32FileSystem, Placeholder) { SUCCEED(); }
