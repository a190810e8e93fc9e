// Who may write what, as the kernel's own permission bits say, and the
// rules by which a file of another user in a shared directory is trusted,
// followed or written. Pure tests of file statuses, save the look-up of a
// user's groups.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace ownership {

// Whether `user` may write a file of this status: root, its owner, a
// member of its group where the group may write it, anyone where anyone
// may.
bool MayWrite(uid_t user, const struct stat& file);
// A journal is believed only when it could have been written by a desk of
// the card file: a regular file with one name, owned by a user who may
// write the card file, and writable by nobody who may not.
bool IsTrustedJournal(const struct stat& journal, const struct stat& card);
// A directory that others may write, by its group or by anyone, sticky or
// not: a group's directory (mode 2770) as much as /tmp.
bool IsSharedDirectory(const struct stat& directory);
// In a shared directory a link is followed only when its owner is the
// directory's owner or the user; elsewhere always.
bool MayFollowLink(const struct stat& link, const struct stat& directory, uid_t user);
// In a shared directory an existing file (or FIFO) of another user is
// neither emptied nor written, unless it is the directory owner's.
bool MayWriteExisting(const struct stat& object, const struct stat& directory, uid_t user);
// Whether `user` may remove the entry from the directory: root, or a
// writer of the directory who, where it is sticky, owns the entry or the
// directory.
bool MayRemove(const struct stat& entry, const struct stat& directory, uid_t user);

}  // namespace ownership
