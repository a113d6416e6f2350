// Shared by the tests of --regex, --number and --unicode-case.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "power_rename.h"
#include "tesmar/name_encoding.h"

namespace tesmar::cli::testing {

// The engine's text of UTF-8 bytes; bytes that are not UTF-8 become
// escaped units.
inline Text T(std::string_view bytes) { return DecodeName(bytes); }

// A text's bytes again, for messages and comparisons.
inline std::string B(TextView text) {
  const std::optional<std::string> bytes = EncodeName(text);
  return bytes ? *bytes : "<not encodable>";
}

// What the three options ask for.
inline PowerOptions Power(bool regex, std::optional<NumberingOptions> numbering = std::nullopt,
                          bool unicodeCase = false) {
  PowerOptions power;
  power.regex = regex;
  power.numbering = numbering;
  power.unicodeCase = unicodeCase;
  return power;
}

// Steps made from options and power, which must be good.
inline std::unique_ptr<PowerRename> MadeSteps(const RenameOptions& options, const PowerOptions& power) {
  std::string error;
  std::unique_ptr<PowerRename> steps = PowerRename::Make(options, power, error);
  EXPECT_EQ(error, "");
  EXPECT_NE(steps, nullptr);
  return steps;
}

// The error that making steps from options and power gives.
inline std::string MakeError(const RenameOptions& options, const PowerOptions& power) {
  std::string error;
  const std::unique_ptr<PowerRename> steps = PowerRename::Make(options, power, error);
  EXPECT_EQ(steps, nullptr) << "made, expected: " << error;
  return error;
}

}  // namespace tesmar::cli::testing
