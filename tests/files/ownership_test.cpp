// The rules by which a file of another user beside the card file is
// believed, followed or written, on file statuses made up here.
#include "files/ownership.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace {

// Owner of the card in the first test, and the user on whose behalf the later two ask, except in
// the root row.
constexpr uid_t kDesk = 1000;
constexpr uid_t kStranger = 2000;  // no account, in no group
// A file status does not tell who belongs to a group, so the group member's row can hold only
// where the machine's accounts put user 65534 in group 65534.
constexpr uid_t kNobody = 65534;   // an account whose own group is 65534
constexpr gid_t kGroup = 100;

// Fields not passed stay zero, and the defaults give one shared group and a single link, so a row
// names a group or link count only where the answer should turn on it.
struct stat Status(mode_t type, mode_t mode, uid_t owner, gid_t group = kGroup, nlink_t links = 1) {
  struct stat status {};
  status.st_mode = type | mode;
  status.st_uid = owner;
  status.st_gid = group;
  status.st_nlink = links;
  return status;
}

TEST(Ownership, AJournalIsBelievedOnlyWhereAWriterOfTheCardFileCouldHaveMadeIt) {
  struct Case {
    const char* label;
    struct stat journal, card;
    bool isTrusted;
  };
  // The right owner is not enough: a journal is also refused if its mode lets in writers the card
  // does not. With 0664 on both, group 200 against the card's group 100 admits other people, so
  // the row expects false. The two kNobody rows differ in the group write bit: 0664 on the card
  // makes a member a possible writer, 0644 does not.
  const Case cases[] = {
      {"the card owner's", Status(S_IFREG, 0644, kDesk), Status(S_IFREG, 0644, kDesk), true},
      {"root's", Status(S_IFREG, 0600, 0), Status(S_IFREG, 0644, kDesk), true},
      {"a stranger's", Status(S_IFREG, 0644, kStranger), Status(S_IFREG, 0644, kDesk), false},
      {"a stranger's beside a card anyone may write", Status(S_IFREG, 0666, kStranger),
       Status(S_IFREG, 0666, kDesk), true},
      {"a group member's", Status(S_IFREG, 0664, kNobody, 65534),
       Status(S_IFREG, 0664, kDesk, 65534), true},
      {"a group member's where the group may not write the card",
       Status(S_IFREG, 0644, kNobody, 65534), Status(S_IFREG, 0644, kDesk, 65534), false},
      {"one that anyone may write beside a card they may not", Status(S_IFREG, 0666, kDesk),
       Status(S_IFREG, 0664, kDesk), false},
      {"one that another group may write", Status(S_IFREG, 0664, kDesk, 200),
       Status(S_IFREG, 0664, kDesk), false},
      {"one that the group may write, the card not", Status(S_IFREG, 0664, kDesk),
       Status(S_IFREG, 0644, kDesk), false},
      {"a second name of another file", Status(S_IFREG, 0644, kDesk, kGroup, 2),
       Status(S_IFREG, 0644, kDesk), false},
      {"a FIFO", Status(S_IFIFO, 0644, kDesk), Status(S_IFREG, 0644, kDesk), false},
      {"a directory", Status(S_IFDIR, 0755, kDesk), Status(S_IFREG, 0644, kDesk), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ownership::IsTrustedJournal(c.journal, c.card), c.isTrusted);
  }
}

// As the kernel's protected_symlinks and protected_regular would have it
// for a sticky directory, whatever they are set to, and for any other
// directory that others may write too: a group's (mode 2770) as well.
TEST(Ownership, InASharedDirectoryOnlyTheUsersAndTheOwnersEntriesAreUsed) {
  // Differs from both kDesk and kStranger, so that an entry's owner matches the user, the
  // directory's owner or neither, and each row tests one of these.
  constexpr uid_t kOwner = 3000;
  struct Case {
    const char* label;
    struct stat directory, entry;
    bool isUsed;
  };
  // Write permission for group or others is what makes a directory shared here, not the sticky
  // bit. Mode 01755 is sticky but has neither 020 nor 002, so a stranger's link is followed; 02770
  // is not sticky but has 020, so it is refused.
  const Case cases[] = {
      {"the user's own", Status(S_IFDIR, 01777, kOwner), Status(S_IFLNK, 0777, kDesk), true},
      {"the directory owner's", Status(S_IFDIR, 01777, kOwner), Status(S_IFLNK, 0777, kOwner),
       true},
      {"a stranger's", Status(S_IFDIR, 01777, kOwner), Status(S_IFLNK, 0777, kStranger), false},
      {"a stranger's in a sticky group directory", Status(S_IFDIR, 01770, kOwner),
       Status(S_IFLNK, 0777, kStranger), false},
      {"a group member's in a group directory", Status(S_IFDIR, 02770, kOwner),
       Status(S_IFLNK, 0777, kStranger), false},
      {"the user's own in a group directory", Status(S_IFDIR, 02770, kOwner),
       Status(S_IFLNK, 0777, kDesk), true},
      {"a stranger's in a directory anyone may write", Status(S_IFDIR, 0777, kOwner),
       Status(S_IFLNK, 0777, kStranger), false},
      {"a stranger's where nobody else may write", Status(S_IFDIR, 01755, kOwner),
       Status(S_IFLNK, 0777, kStranger), true},
      {"a stranger's where only the owner may write", Status(S_IFDIR, 02750, kOwner),
       Status(S_IFLNK, 0777, kStranger), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ownership::MayFollowLink(c.entry, c.directory, kDesk), c.isUsed);
    // The copy keeps the link's owner and group and becomes a regular file, so one table holds
    // both functions to the same answer for the same ownership.
    struct stat file = c.entry;
    file.st_mode = S_IFREG | 0666;
    EXPECT_EQ(ownership::MayWriteExisting(file, c.directory, kDesk), c.isUsed);
  }
}

// What check may promise of repair: an entry goes only where the kernel
// lets this user remove it.
TEST(Ownership, AnEntryIsRemovedByItsOwnerOrTheStickyDirectorysOrAnyWriterElsewhere) {
  constexpr uid_t kOwner = 3000;
  struct Case {
    const char* label;
    struct stat directory, entry;
    // Given per row, unlike in the test above, because root must be tried as well.
    uid_t user;
    bool mayRemove;
  };
  // The first and fifth rows differ only in the sticky bit: under 01777 the stranger's entry
  // stays, under 0777 any writer of the directory may remove it. The last row shows that owning
  // the entry does not help: 0755 gives kDesk, who is neither owner nor root, no write permission
  // on the directory.
  const Case cases[] = {
      {"a stranger's in a sticky directory", Status(S_IFDIR, 01777, kOwner),
       Status(S_IFREG, 0644, kStranger), kDesk, false},
      {"the user's own there", Status(S_IFDIR, 01777, kOwner), Status(S_IFREG, 0644, kDesk), kDesk,
       true},
      {"a stranger's in the user's sticky directory", Status(S_IFDIR, 01777, kDesk),
       Status(S_IFREG, 0644, kStranger), kDesk, true},
      {"a stranger's by root", Status(S_IFDIR, 01777, kOwner), Status(S_IFREG, 0644, kStranger), 0,
       true},
      {"a stranger's in a directory anyone may write", Status(S_IFDIR, 0777, kOwner),
       Status(S_IFREG, 0644, kStranger), kDesk, true},
      {"the user's own where the user may not write", Status(S_IFDIR, 0755, kOwner),
       Status(S_IFREG, 0644, kDesk), kDesk, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ownership::MayRemove(c.entry, c.directory, c.user), c.mayRemove);
  }
}

}  // namespace
