// Every run of the program that a test starts keeps its journal in a state
// folder of this test program's own, never in a home folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

class PrivateStateFolder final : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string path = (std::filesystem::temp_directory_path() / "tesmar-state-XXXXXX").string();
    ASSERT_NE(::mkdtemp(path.data()), nullptr);
    path_ = path;
    ::setenv("XDG_STATE_HOME", path_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::filesystem::path path_;
};

const ::testing::Environment* const kPrivateStateFolder =
    ::testing::AddGlobalTestEnvironment(new PrivateStateFolder);

}  // namespace
