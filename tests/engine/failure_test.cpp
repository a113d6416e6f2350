/*
 * Checks that each listed Windows error code maps to a failure kind with the expected message
 * template, and that FailureMessage puts a path into a template.
 */
#include "tesmar/failure.h"

#include <gtest/gtest.h>

#include <vector>

namespace tesmar {
namespace {

// Each code must reach its row's text through FailureKindFromWindowsCode and FailureTemplate.
// Codes with no known kind land on the last row, such as 0, 184 (183 sits with access denied) and
// 0xFFFFFFFF.
TEST(FailureKindFromWindowsCode, EveryListedCodeFindsItsRow) {
  struct Row {
    std::u16string text;
    std::vector<std::uint32_t> codes;
  } rows[] = {
      {u"没有找到 %1。", {2, 6, 18, 107}},
      {u"%1 包含错误的路径。",
       {3, 15, 17, 34, 52, 53, 55, 67, 70, 85, 111, 123, 124, 125, 144, 154, 161, 206, 208, 267}},
      {u"无法打开 %1，因为已打开过多文件。", {4, 36, 68, 113}},
      {u"拒绝访问 %1。", {5, 12, 19, 29, 54, 58, 64, 65, 71, 80, 82, 86, 170, 183, 999}},
      {u"与 %1 关联的文件句柄不正确。", {11, 26, 60, 66, 114, 182, 191, 193}},
      {u"无法删除 %1，因为它是当前目录。", {16, 145}},
      {u"目录已满，无法创建 %1。", {62}},
      {u"对 %1 进行查找失败。", {24, 25, 27, 30, 131, 132}},
      {u"访问 %1 时遇到了硬件 I/O 错误。", {20, 21, 22, 23, 57, 59, 88, 117, 995, 996, 997}},
      {u"访问 %1 时遇到了共享冲突。", {32}},
      {u"访问 %1 时遇到了锁定冲突。", {33, 108, 167}},
      {u"访问 %1 时磁盘已满。", {39, 112}},
      {u"访问 %1 时尝试越过其结尾。", {38}},
      {u"访问 %1 时发生了未知错误。", {0, 1, 7, 31, 35, 87, 122, 183 + 1, 1000, 0xFFFFFFFF}},
  };
  for (const Row& row : rows) {
    for (std::uint32_t code : row.codes) {
      EXPECT_EQ(FailureTemplate(FailureKindFromWindowsCode(code)), row.text) << code;
    }
  }
}

// The path goes where the template's %1 stands, and the template's other text is kept around it.
TEST(FailureMessage, ReplacesThePlaceholderOnlyOnce) {
  EXPECT_EQ(FailureMessage(FailureKind::AccessDenied, u"C:\\work\\a.txt"), u"拒绝访问 C:\\work\\a.txt。");
  // A path that itself holds "%1" is put in as it is.
  EXPECT_EQ(FailureMessage(FailureKind::NotFound, u"/t/%1.txt"), u"没有找到 /t/%1.txt。");
}

TEST(OutOfMemory, Text) { EXPECT_EQ(kOutOfMemoryText, u"内存不足。"); }

}  // namespace
}  // namespace tesmar
