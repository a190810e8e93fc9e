// A fresh directory for one test's fixtures, under $TMPDIR (else /tmp),
// removed with everything in it when the object goes, also when the test
// fails.
#pragma once

#include <string>
#include <string_view>

namespace support {

class TempDir {
 public:
  // Throws std::runtime_error when no directory can be made.
  explicit TempDir(std::string_view prefix = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // The path of `name` inside the directory.
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace support
