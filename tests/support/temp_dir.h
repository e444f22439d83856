#pragma once

#include <filesystem>
#include <string>

namespace lumaread::testing {

// A fresh folder for one test, named after it, removed afterwards unless
// LUMAREAD_KEEP_TEST_DIRS is set (to look at what a failing test left).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Writes a file (creating parent folders) and returns its path.
  std::filesystem::path Write(const std::string& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// Reads a whole file; "" when missing.
std::string ReadAll(const std::filesystem::path& p);

}  // namespace lumaread::testing
