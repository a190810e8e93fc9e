/*
 * Makes a uniquely named directory and takes it away again with its contents. The destructor first
 * gives the owner full rights throughout the tree, then deletes it, since a directory without them
 * cannot be listed or emptied. Errors in both steps are dropped, as a destructor has no one to
 * report to.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace support {
namespace {

std::string TempRoot() {
  const char* root = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return root && *root ? root : "/tmp";
}

// A test may have taken away the owner's rights on a directory inside.
void MakeRemovable(const std::filesystem::path& top) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  fs::permissions(top, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(top, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator goes into a directory only when it is next advanced, so rights added at this
    // visit come in time.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
}

}  // namespace

TempDir::TempDir(std::string_view prefix) {
  std::string pattern = TempRoot() + "/" + std::string(prefix) + "-XXXXXX";
  // mkdtemp replaces the six X in place, so pattern then holds the real name.
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("cannot make a directory like " + pattern + ": " +
                             std::strerror(errno));
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  MakeRemovable(path_);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::operator/(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

}  // namespace support
