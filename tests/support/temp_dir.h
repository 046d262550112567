// TempDir: a fresh folder under the system's temporary folder, removed with everything in it when the
// object goes away. Each test that needs files makes its own, so tests never see each other's files.
#pragma once

#include <filesystem>
#include <string_view>

namespace qv::test {

class TempDir {
 public:
  TempDir();  // aborts the test program if no folder can be made: nothing useful can run without it
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the folder; the file itself is not created.
  std::filesystem::path File(std::string_view name) const { return path_ / std::filesystem::path(name); }

 private:
  std::filesystem::path path_;
};

}  // namespace qv::test
