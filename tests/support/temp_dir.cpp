/*
 * Creates a uniquely named folder under the system's temporary path for the life of an object, and
 * reads and writes whole files in binary mode so that bytes survive unchanged.
 */
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/crypto.h"
#include "core/fs.h"

namespace lumaread::testing {

TempDir::TempDir() {
  std::string name = "lumaread-test";
  // Outside a running test there is no test info, and the plain prefix is used.
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    name += std::string("-") + info->test_suite_name() + "-" + info->name();
  }
  for (char& c : name) {
    // Parameterised tests have "/" in their names, which would otherwise create nested folders.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
  }
  path_ = std::filesystem::temp_directory_path() / (name + "-" + crypto::RandomDigits(8));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  if (std::getenv("LUMAREAD_KEEP_TEST_DIRS") == nullptr) (void)fs::RemoveAll(path_);
}

std::filesystem::path TempDir::Write(const std::string& relative, const std::string& content) const {
  std::filesystem::path p = path_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace lumaread::testing
