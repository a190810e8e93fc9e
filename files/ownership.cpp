/*
 * Decides from stat results and user ids alone whether a file, link or directory entry may be
 * relied on, written or removed. The checks build on MayWrite, which asks the account and group
 * databases only when mode bits and ownership leave the answer to group membership. Nothing is
 * opened or changed here.
 */
#include "files/ownership.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace ownership {

namespace {

// Its primary group, or a supplementary one as the group database lists it.
bool IsMemberOf(uid_t user, gid_t group) {
  std::vector<char> buffer(16384);
  struct passwd account {};
  struct passwd* found = nullptr;
  // A failed lookup, an unknown user or an entry too big for the buffer counts as no member, so
  // errors deny.
  if (::getpwuid_r(user, &account, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return false;
  }
  if (account.pw_gid == group) return true;
  std::vector<char> groupBuffer(65536);
  struct group entry {};
  struct group* listed = nullptr;
  if (::getgrgid_r(group, &entry, groupBuffer.data(), groupBuffer.size(), &listed) != 0 ||
      !listed) {
    return false;
  }
  for (char** member = listed->gr_mem; *member != nullptr; ++member) {
    if (std::strcmp(*member, account.pw_name) == 0) return true;
  }
  return false;
}

bool IsOwnerOrDirectoryOwner(const struct stat& object, const struct stat& directory, uid_t user) {
  return object.st_uid == user || object.st_uid == directory.st_uid;
}

}  // namespace

bool MayWrite(uid_t user, const struct stat& file) {
  // The owner passes even without a write bit, since chmod could give it one.
  if (user == 0 || user == file.st_uid) return true;
  if ((file.st_mode & S_IWOTH) != 0) return true;
  return (file.st_mode & S_IWGRP) != 0 && IsMemberOf(user, file.st_gid);
}

bool IsTrustedJournal(const struct stat& journal, const struct stat& card) {
  // A second hard link would mean the same file also goes by another name.
  if (!S_ISREG(journal.st_mode) || journal.st_nlink != 1) return false;
  if (!MayWrite(journal.st_uid, card)) return false;
  // A journal of mode 0666 beside a card file of 0664 fails here: more users could write it than
  // the card file.
  if ((journal.st_mode & S_IWOTH) != 0 && (card.st_mode & S_IWOTH) == 0) return false;
  if ((journal.st_mode & S_IWGRP) == 0 || (card.st_mode & S_IWOTH) != 0) return true;
  // The journal's group may write it: so must that group write the card file.
  return journal.st_gid == card.st_gid && (card.st_mode & S_IWGRP) != 0;
}

bool IsSharedDirectory(const struct stat& directory) {
  return (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool MayFollowLink(const struct stat& link, const struct stat& directory, uid_t user) {
  // A directory of mode 0755 passes any link; 0775 or 1777 asks who owns it.
  return !IsSharedDirectory(directory) || IsOwnerOrDirectoryOwner(link, directory, user);
}

bool MayWriteExisting(const struct stat& object, const struct stat& directory, uid_t user) {
  return !IsSharedDirectory(directory) || IsOwnerOrDirectoryOwner(object, directory, user);
}

bool MayRemove(const struct stat& entry, const struct stat& directory, uid_t user) {
  if (user == 0) return true;
  if (!MayWrite(user, directory)) return false;
  // In a sticky directory, write permission alone does not allow removal.
  return (directory.st_mode & S_ISVTX) == 0 || entry.st_uid == user || directory.st_uid == user;
}

}  // namespace ownership
