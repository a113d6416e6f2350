/*
 * Maps each failure kind to a message template and to the numeric Windows codes that select it,
 * all from one table of rows. FailureTemplate indexes the table by the kind's underlying value, so
 * the rows must stay in FailureKind order. FailureMessage puts the path in place of every %1 in
 * that template. FailureKindFromWindowsCode scans the rows for the code.
 */
#include "tesmar/failure.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

namespace tesmar {
namespace {

struct KindRow {
  FailureKind kind;
  std::u16string_view text;
  std::initializer_list<std::uint32_t> windowsCodes;
};

// One row per kind, in the order of FailureKind.
const std::array<KindRow, 14> kRows = {{
    {FailureKind::NotFound, u"没有找到 %1。", {2, 6, 18, 107}},
    {FailureKind::BadPath,
     u"%1 包含错误的路径。",
     {3, 15, 17, 34, 52, 53, 55, 67, 70, 85, 111, 123, 124, 125, 144, 154, 161, 206, 208, 267}},
    {FailureKind::TooManyOpenFiles, u"无法打开 %1，因为已打开过多文件。", {4, 36, 68, 113}},
    {FailureKind::AccessDenied,
     u"拒绝访问 %1。",
     {5, 12, 19, 29, 54, 58, 64, 65, 71, 80, 82, 86, 170, 183, 999}},
    {FailureKind::InvalidHandle, u"与 %1 关联的文件句柄不正确。", {11, 26, 60, 66, 114, 182, 191, 193}},
    {FailureKind::RemoveCurrentDirectory, u"无法删除 %1，因为它是当前目录。", {16, 145}},
    {FailureKind::DirectoryFull, u"目录已满，无法创建 %1。", {62}},
    {FailureKind::BadSeek, u"对 %1 进行查找失败。", {24, 25, 27, 30, 131, 132}},
    {FailureKind::HardwareIo,
     u"访问 %1 时遇到了硬件 I/O 错误。",
     {20, 21, 22, 23, 57, 59, 88, 117, 995, 996, 997}},
    {FailureKind::SharingViolation, u"访问 %1 时遇到了共享冲突。", {32}},
    {FailureKind::LockViolation, u"访问 %1 时遇到了锁定冲突。", {33, 108, 167}},
    {FailureKind::DiskFull, u"访问 %1 时磁盘已满。", {39, 112}},
    {FailureKind::EndOfFile, u"访问 %1 时尝试越过其结尾。", {38}},
    {FailureKind::Unknown, u"访问 %1 时发生了未知错误。", {}},
}};

}  // namespace

// The kind must be one of the table's fourteen values, because its underlying value is used as the
// row index without a check.
TextView FailureTemplate(FailureKind kind) {
  return kRows[static_cast<std::size_t>(kind)].text;
}

Text FailureMessage(FailureKind kind, TextView path) {
  return ReplaceAll(FailureTemplate(kind), u"%1", path);
}

// Linear scan in row order, and the first row listing the code wins. For example, 32 gives
// SharingViolation. A code that no row lists gives Unknown, whose own list is empty.
FailureKind FailureKindFromWindowsCode(std::uint32_t code) {
  for (const KindRow& row : kRows) {
    if (std::find(row.windowsCodes.begin(), row.windowsCodes.end(), code) != row.windowsCodes.end()) {
      return row.kind;
    }
  }
  return FailureKind::Unknown;
}

}  // namespace tesmar
