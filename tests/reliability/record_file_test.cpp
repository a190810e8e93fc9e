// Record files shared by several processes and surviving a kill: the
// journal's cut-back at every moment of an append, the locks as another
// descriptor sees them, and text files closed on devices and pipes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "console/files.h"
#include "console/runtime.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

constexpr std::size_t kRecordSize = 16;
const std::string kStored = "record0.record0.record1.record1.";
const std::string kNew = "the new record!!";

class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = directory_ / "Data.dat";
    runtime::SuspendFailureTest();
    runtime::TakeErrorCode();
  }
  void TearDown() override {
    if (file_.descriptor >= 0) files::CloseRecordFile(file_);
    runtime::TakeErrorCode();
    runtime::ResumeFailureTest();
  }

  static std::string Contents(const std::string& name) { return support::ReadFileBytes(name); }
  static void Put(const std::string& name, std::string_view bytes) {
    support::WriteFileBytes(name, bytes);
  }
  std::string Journal() const { return files::JournalNameOf(path_.c_str()); }
  bool HasJournal() const { return std::filesystem::exists(Journal()); }
  void Open() {
    files::OpenRecordFile(file_, path_.c_str(), kRecordSize);
    ASSERT_EQ(runtime::TakeErrorCode(), 0);
  }

  support::TempDir directory_{"record-file"};
  std::string path_;
  files::RecordFile file_;
};

// The states an append passes through, in order, each one where a kill may
// leave it; the next start must find the file as before or with the whole
// record, and no journal.
TEST_F(RecordFileTest, KillAtAnyMomentOfAnAppendLeavesTheFileBeforeOrAfterIt) {
  Put(path_, kStored);
  Open();
  const std::string journal =
      files::JournalBytesOf(file_, static_cast<std::int64_t>(kStored.size()), kNew.data());
  files::CloseRecordFile(file_);
  struct State {
    std::string label, journal, data;
  };
  std::vector<State> states;
  for (std::size_t j = 0; j < journal.size(); ++j) {
    states.push_back({"journal cut at " + std::to_string(j), journal.substr(0, j), kStored});
  }
  for (std::size_t k = 0; k <= kRecordSize; ++k) {
    states.push_back({"record cut at " + std::to_string(k), journal, kStored + kNew.substr(0, k)});
  }
  // A power loss may keep the size of a write without its bytes.
  states.push_back({"record of zeros", journal, kStored + std::string(kRecordSize, '\0')});
  for (const State& state : states) {
    SCOPED_TRACE(state.label);
    Put(path_, state.data);
    Put(Journal(), state.journal);
    Open();
    files::RepairRecordFile(file_);
    files::CloseRecordFile(file_);
    EXPECT_EQ(runtime::TakeErrorCode(), 0);
    std::string after = Contents(path_);
    EXPECT_TRUE(after == kStored || after == kStored + kNew) << after;
    EXPECT_FALSE(HasJournal());
  }
}

// Only what a whole journal names is cut back; the rest stays for the scan
// to meet as it always has.
TEST_F(RecordFileTest, WhatTheJournalDoesNotNameIsLeftAlone) {
  Put(path_, kStored);
  Open();
  std::string journal =
      files::JournalBytesOf(file_, static_cast<std::int64_t>(kStored.size()), kNew.data());
  std::string damaged = journal;
  damaged[3] ^= 1;
  files::CloseRecordFile(file_);
  struct Case {
    std::string label, journal, data;
    bool hasJournal;
  };
  const Case cases[] = {
      {"fragment without a journal", "", kStored + "frag", false},
      {"journal whose sum is wrong", damaged, kStored + "frag", true},
      {"more than the whole record", journal, kStored + kNew + "more", true},
      {"shorter than before the append", journal, kStored.substr(0, kRecordSize), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Put(path_, c.data);
    std::filesystem::remove(Journal());
    if (c.hasJournal) Put(Journal(), c.journal);
    Open();
    files::RepairRecordFile(file_);
    files::CloseRecordFile(file_);
    EXPECT_EQ(runtime::TakeErrorCode(), 0);
    EXPECT_EQ(Contents(path_), c.data);
    EXPECT_FALSE(HasJournal());
  }
}

// A scan that meets the journal of a dead append cuts it back first, so
// it reads whole records only.
TEST_F(RecordFileTest, ScanCutsBackATornAppendBeforeReading) {
  Put(path_, kStored);
  Open();
  std::string journal =
      files::JournalBytesOf(file_, static_cast<std::int64_t>(kStored.size()), kNew.data());
  Put(path_, kStored + kNew.substr(0, 5));
  Put(Journal(), journal);
  files::LockForReading(file_);
  char record[kRecordSize];
  int count = 0;
  for (; !files::IsAtEnd(file_); ++count) files::ReadRecord(file_, record);
  files::Unlock(file_);
  EXPECT_EQ(runtime::TakeErrorCode(), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(Contents(path_), kStored);
  EXPECT_FALSE(HasJournal());
}

TEST_F(RecordFileTest, AppendGoesAfterTheLastRecordAndLeavesNoJournal) {
  Put(path_, kStored);
  Open();
  files::LockForAppend(file_);
  EXPECT_FALSE(files::IsAtEnd(file_)) << "at record 0 for the check under the lock";
  files::AppendRecord(file_, kNew.data());
  EXPECT_TRUE(files::IsAtEnd(file_));
  files::Unlock(file_);
  EXPECT_EQ(runtime::TakeErrorCode(), 0);
  EXPECT_EQ(Contents(path_), kStored + kNew);
  EXPECT_FALSE(HasJournal());
}

// What another process would meet: a second descriptor asks the kernel.
TEST_F(RecordFileTest, ReadingSharesTheFileAndAppendingHoldsItAlone) {
  Put(path_, kStored);
  Open();
  int other = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  auto conflict = [other](short wanted) {
    struct flock lock {};
    lock.l_type = wanted;
    lock.l_whence = SEEK_SET;
    EXPECT_EQ(::fcntl(other, F_OFD_GETLK, &lock), 0);
    return lock.l_type;
  };
  files::LockForReading(file_);
  EXPECT_EQ(conflict(F_RDLCK), F_UNLCK) << "scans share";
  EXPECT_EQ(conflict(F_WRLCK), F_RDLCK) << "an append waits for the scan";
  files::Unlock(file_);
  EXPECT_EQ(conflict(F_WRLCK), F_UNLCK);
  files::LockForAppend(file_);
  EXPECT_EQ(conflict(F_RDLCK), F_WRLCK) << "a scan waits for the append";
  files::ReopenRecordFile(file_);
  EXPECT_EQ(conflict(F_WRLCK), F_UNLCK) << "closing lets go";
  EXPECT_EQ(runtime::TakeErrorCode(), 0);
  ::close(other);
}

// A report sent to a device or a pipe is complete once written: only a
// regular file is synced.
TEST_F(RecordFileTest, TextFileClosesOnDevicesAndPipes) {
  const std::string fifo = directory_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const std::string terminalName = ::ptsname(terminal);
  for (const std::string& name : {std::string("/dev/null"), fifo, terminalName}) {
    SCOPED_TRACE(name);
    files::TextFile file;
    files::CreateTextFile(file, name.c_str());
    files::WriteTextLine(file, "line");
    files::CloseTextFile(file);
    EXPECT_EQ(runtime::TakeErrorCode(), 0);
  }
  char got[16] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 6);
  EXPECT_EQ(std::string(got, 6), "line\r\n");
  ::close(reader);
  ::close(terminal);
}

}  // namespace
