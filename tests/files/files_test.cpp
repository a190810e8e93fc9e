// The files: text and record files, their error codes and the fatal stop;
// record files shared by several processes and surviving a kill: the
// journal's cut-back at every moment of an append, the locks as another
// descriptor sees them, and text files closed on devices and pipes.
#include "files/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/cp866.h"
#include "console/runtime.h"
#include "support/files.h"
#include "support/matching.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace {

class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(directory_.Path());
    runtime::SuspendFailureTest();
    runtime::TakeErrorCode();
  }
  void TearDown() override {
    runtime::TakeErrorCode();
    runtime::ResumeFailureTest();
    std::filesystem::current_path(previous_);
  }
  static std::string Contents(const char* name) { return support::ReadFileBytes(name); }
  static void Put(const char* name, std::string_view bytes) {
    support::WriteFileBytes(name, bytes);
  }

  support::TempDir directory_{"console-files"};
  std::filesystem::path previous_;
};

TEST_F(FilesTest, TextFileLinesEndWithCrLfAndCreatingEmptiesTheFile) {
  const std::string longLine(10000, 'x');  // past the write buffer
  files::TextFile file;
  files::CreateTextFile(file, "Report.txt");
  files::WriteTextLine(file, "first");
  files::WriteTextLine(file, "");
  files::WriteTextLine(file, cp866::Encode("Отчет"));
  files::WriteTextLine(file, longLine);
  files::CloseTextFile(file);
  EXPECT_EQ(runtime::TakeErrorCode(), 0);
  EXPECT_EQ(Contents("Report.txt"), "first\r\n\r\n\x8E\xE2\xE7\xA5\xE2\r\n" + longLine + "\r\n");

  files::CreateTextFile(file, "Report.txt");
  files::CloseTextFile(file);
  EXPECT_EQ(runtime::TakeErrorCode(), 0);
  EXPECT_EQ(Contents("Report.txt"), "");
}

TEST_F(FilesTest, RecordFileIsWrittenReadPositionedAndMeasuredByRecords) {
  files::RecordFile file;
  files::CreateRecordFile(file, "Data.dat", 8);
  for (const char* record : {"record0.", "record1.", "record2."}) files::WriteRecord(file, record);
  EXPECT_EQ(files::SizeInRecords(file), 3);
  EXPECT_TRUE(files::IsAtEnd(file));
  char record[8];
  files::SeekRecord(file, 1);
  EXPECT_FALSE(files::IsAtEnd(file));
  files::ReadRecord(file, record);
  EXPECT_EQ(std::string(record, 8), "record1.");
  files::WriteRecord(file, "second2.");  // over record 2, already read ahead
  EXPECT_TRUE(files::IsAtEnd(file));
  files::SeekRecord(file, 2);
  files::ReadRecord(file, record);
  EXPECT_EQ(std::string(record, 8), "second2.");
  files::ReopenRecordFile(file);
  files::ReadRecord(file, record);
  EXPECT_EQ(std::string(record, 8), "record0.");
  files::CloseRecordFile(file);
  EXPECT_EQ(runtime::TakeErrorCode(), 0);
  EXPECT_EQ(Contents("Data.dat"), "record0.record1.second2.");

  files::OpenRecordFile(file, "Data.dat", 8);
  EXPECT_EQ(files::SizeInRecords(file), 3);
  files::CloseRecordFile(file);
  EXPECT_EQ(runtime::TakeErrorCode(), 0);
}

TEST_F(FilesTest, FailedCallsLeaveTheSystemErrorCode) {
  Put("Data.dat", "kept");
  files::RecordFile file;
  files::CreateRecordFile(file, "Data.dat", 8);
  EXPECT_EQ(runtime::TakeErrorCode(), EEXIST);
  EXPECT_EQ(Contents("Data.dat"), "kept");
  files::OpenRecordFile(file, "Missing.dat", 8);
  EXPECT_EQ(runtime::TakeErrorCode(), ENOENT);
  files::TextFile text;
  files::CreateTextFile(text, "no-such-dir/Report.txt");
  EXPECT_EQ(runtime::TakeErrorCode(), ENOENT);
  EXPECT_EQ(runtime::TakeErrorCode(), 0);
}

TEST_F(FilesTest, ReadingIntoAFragmentIsAShortRead) {
  Put("Data.dat", "record0.frag");
  files::RecordFile file;
  files::OpenRecordFile(file, "Data.dat", 8);
  EXPECT_EQ(files::SizeInRecords(file), 1);
  char record[8];
  files::ReadRecord(file, record);
  EXPECT_EQ(runtime::TakeErrorCode(), 0);
  EXPECT_FALSE(files::IsAtEnd(file));
  files::ReadRecord(file, record);
  EXPECT_EQ(runtime::TakeErrorCode(), runtime::kShortRead);
  EXPECT_EQ(runtime::TakeErrorCode(), 0);  // taking it reset it
  files::CloseRecordFile(file);
}

TEST_F(FilesTest, EveryStepOnAFileNotOpenIsError103) {
  files::RecordFile closed;
  files::TextFile closedText;
  char record[8];
  const std::pair<const char*, std::function<void()>> steps[] = {
      {"read", [&] { files::ReadRecord(closed, record); }},
      {"write", [&] { files::WriteRecord(closed, "record0."); }},
      {"seek", [&] { files::SeekRecord(closed, 0); }},
      {"size", [&] { files::SizeInRecords(closed); }},
      {"at end", [&] { files::IsAtEnd(closed); }},
      {"close", [&] { files::CloseRecordFile(closed); }},
      {"reopen", [&] { files::ReopenRecordFile(closed); }},
      {"text line", [&] { files::WriteTextLine(closedText, "line"); }},
      {"text close", [&] { files::CloseTextFile(closedText); }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    step();
    EXPECT_EQ(runtime::TakeErrorCode(), runtime::kNotOpen);
  }
  // A closed file is not open either; the first code of several is kept.
  files::CreateRecordFile(closed, "Data.dat", 8);
  files::CloseRecordFile(closed);
  files::ReadRecord(closed, record);
  files::OpenRecordFile(closed, "Missing.dat", 8);
  EXPECT_EQ(runtime::TakeErrorCode(), runtime::kNotOpen);
  EXPECT_EQ(runtime::TakeErrorCode(), 0);
}

TEST_F(FilesTest, WriteBeyondTheFileSizeLimitLeavesTheFileAsItWas) {
  struct Case {
    rlim_t limit;
    int code;  // a partial write, or none at all
  };
  for (Case c : {Case{20, runtime::kShortWrite}, Case{16, EFBIG}}) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    std::filesystem::remove("Data.dat");
    support::ChildResult child = support::RunInChild([limit = c.limit] {
      files::RecordFile file;
      files::CreateRecordFile(file, "Data.dat", 8);
      files::WriteRecord(file, "record0.");
      files::WriteRecord(file, "record1.");
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit size{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &size);
      files::WriteRecord(file, "record2.");
      std::printf("%d", runtime::TakeErrorCode());
    });
    EXPECT_EQ(child.output, std::to_string(c.code));
    EXPECT_EQ(Contents("Data.dat"), "record0.record1.");
  }
}

// The fatal stop

TEST_F(FilesTest, FailureWithTheTestInForceIsTheFatalStopReport) {
  Put("Short.dat", "frag");
  struct Case {
    std::string name;
    std::function<void()> step;
    int code;
  };
  const Case cases[] = {
      {"short read",
       [] {
         files::RecordFile file;
         files::OpenRecordFile(file, "Short.dat", 8);
         char record[8];
         files::ReadRecord(file, record);
       },
       100},
      {"short write",
       [] {
         files::RecordFile file;
         files::CreateRecordFile(file, "Limited.dat", 8);
         std::signal(SIGXFSZ, SIG_IGN);
         rlimit size{4, 4};
         ::setrlimit(RLIMIT_FSIZE, &size);
         files::WriteRecord(file, "record0.");
       },
       101},
      {"not open",
       [] {
         files::RecordFile file;
         files::SeekRecord(file, 0);
       },
       103},
      {"missing file",
       [] {
         files::RecordFile file;
         files::OpenRecordFile(file, "Missing.dat", 8);
       },
       ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::ChildResult child = support::RunInChild([&c] {
      runtime::ResumeFailureTest();
      c.step();
      std::printf("not stopped");
    });
    EXPECT_EQ(child.status, c.code);
    EXPECT_TRUE(support::IsRuntimeErrorReport(child.output, c.code, "\r\n"))
        << testing::PrintToString(child.output);
  }
}

// Record files shared by several processes and surviving a kill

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
  // The journal of appending kNew to kStored, as AppendRecord writes it.
  std::string JournalOfTheAppend() {
    return support::AppendJournalBytes(static_cast<std::int64_t>(kStored.size()), kNew);
  }
  // The next start on these files (no journal when `journal` is null):
  // answers the data file as the repair leaves it, and there is no journal.
  std::string Repaired(const std::string& data, const std::string* journal) {
    Put(path_, data);
    std::filesystem::remove(Journal());
    if (journal != nullptr) Put(Journal(), *journal);
    Open();
    files::RepairRecordFile(file_);
    files::CloseRecordFile(file_);
    EXPECT_EQ(runtime::TakeErrorCode(), 0);
    EXPECT_FALSE(HasJournal());
    return Contents(path_);
  }

  support::TempDir directory_{"record-file"};
  std::string path_;
  files::RecordFile file_;
};

// The states an append passes through, in order, each one where a kill may
// leave it; the next start must find the file as before or with the whole
// record, and no journal.
TEST_F(RecordFileTest, KillAtAnyMomentOfAnAppendLeavesTheFileBeforeOrAfterIt) {
  const std::string journal = JournalOfTheAppend();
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
    std::string after = Repaired(state.data, &state.journal);
    EXPECT_TRUE(after == kStored || after == kStored + kNew) << after;
  }
}

// Only what a whole journal names is cut back; the rest stays for the scan
// to meet as it always has.
TEST_F(RecordFileTest, WhatTheJournalDoesNotNameIsLeftAlone) {
  const std::string journal = JournalOfTheAppend();
  std::string damaged = journal;
  damaged[3] ^= 1;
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
    EXPECT_EQ(Repaired(c.data, c.hasJournal ? &c.journal : nullptr), c.data);
  }
}

// A scan that meets the journal of a dead append cuts it back first, so
// it reads whole records only.
TEST_F(RecordFileTest, ScanCutsBackATornAppendBeforeReading) {
  Put(path_, kStored + kNew.substr(0, 5));
  Put(Journal(), JournalOfTheAppend());
  Open();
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

// A scan reads what was there when it measured, whatever another desk
// appends after: two whole records, or the fragment met as a short read
// (the append after it writes over it, so a scan without the measure
// would meet the same).
TEST_F(RecordFileTest, ScanReadsWhatItMeasuredAndMeetsAFragmentAsBefore) {
  struct Case {
    std::string label, data;
    int records, code;
  };
  const Case cases[] = {
      {"whole records", kStored, 2, 0},
      {"a fragment after them", kStored + "frag", 2, runtime::kShortRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Put(path_, c.data);
    Open();
    files::MeasureForScan(file_);
    files::RecordFile other;
    files::OpenRecordFile(other, path_.c_str(), kRecordSize);
    files::LockForAppend(other);
    files::AppendRecord(other, kNew.data());
    files::Unlock(other);
    files::CloseRecordFile(other);
    ASSERT_EQ(runtime::TakeErrorCode(), 0);
    char record[kRecordSize];
    int count = 0;
    int code = 0;
    while (code == 0 && !files::IsAtEnd(file_)) {
      files::ReadRecord(file_, record);
      code = runtime::TakeErrorCode();
      if (code == 0) ++count;
    }
    EXPECT_EQ(count, c.records);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(Contents(path_), kStored + kNew);
    files::CloseRecordFile(file_);
  }
}

// Opened for reading only, a scan cannot cut back: it meets the torn tail
// as a short read, and the journal stays for the next writer.
TEST_F(RecordFileTest, ScanOfAFileOpenedForReadingLeavesATornAppendToAWriter) {
  const std::string journal = JournalOfTheAppend();
  Put(path_, kStored + kNew.substr(0, 5));
  Put(Journal(), journal);
  files::OpenRecordFileForReading(file_, path_.c_str(), kRecordSize);
  files::LockForReading(file_);
  EXPECT_EQ(runtime::TakeErrorCode(), 0);
  char record[kRecordSize];
  int code = 0;
  while (code == 0 && !files::IsAtEnd(file_)) {
    files::ReadRecord(file_, record);
    code = runtime::TakeErrorCode();
  }
  EXPECT_EQ(code, runtime::kShortRead);
  files::CloseRecordFile(file_);
  EXPECT_TRUE(HasJournal());
  EXPECT_EQ(Repaired(kStored + kNew.substr(0, 5), &journal), kStored) << "the writer cuts back";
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

// Where the user may write the data file but not its directory, there is
// no journal to make: the append goes on without one.
TEST_F(RecordFileTest, AppendWhereNoJournalMayBeMadeStillWritesTheRecord) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes any directory (the e2e test runs as nobody)";
  Put(path_, kStored);
  Open();
  ASSERT_EQ(::chmod(directory_.Path().c_str(), 0500), 0);
  files::LockForAppend(file_);
  files::AppendRecord(file_, kNew.data());
  files::Unlock(file_);
  int code = runtime::TakeErrorCode();
  ASSERT_EQ(::chmod(directory_.Path().c_str(), 0700), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Contents(path_), kStored + kNew);
  EXPECT_FALSE(HasJournal());
}

// Two processes starting at once on a directory without the file: each
// opens the one file, whichever of them created it, and a file that is
// there already is opened as it is.
TEST_F(RecordFileTest, OpenOrCreateAtTheSameMomentOpensOneFileForBoth) {
  Put(path_, kStored);
  files::OpenOrCreateRecordFile(file_, path_.c_str(), kRecordSize);
  EXPECT_EQ(runtime::TakeErrorCode(), 0);
  EXPECT_EQ(Contents(path_), kStored) << "an existing file is never emptied";
  files::CloseRecordFile(file_);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove(path_);
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    pid_t children[2];
    for (pid_t& child : children) {
      child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(start[1]);
        char go;
        (void)!::read(start[0], &go, 1);  // both leave here together
        files::RecordFile own;
        files::OpenOrCreateRecordFile(own, path_.c_str(), kRecordSize);
        ::_exit(runtime::TakeErrorCode() == 0 && own.descriptor >= 0 ? 0 : 1);
      }
    }
    ::close(start[0]);
    ::close(start[1]);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a start found no file";
    }
  }
}

// A batch of two records behind one journal: kept whole by its commit,
// taken back whole, and cut back whole by the next lock after a death at
// any moment before the commit removed its journal.
constexpr auto kStoredSize = static_cast<std::int64_t>(32);

TEST_F(RecordFileTest, BatchIsKeptWholeOrTakenBackWhole) {
  const std::string batch = kNew + kNew;
  struct Case {
    std::string label;
    bool isCommitted;
  };
  for (const Case& c : {Case{"committed", true}, Case{"taken back", false}}) {
    SCOPED_TRACE(c.label);
    Put(path_, kStored + "frag");
    Open();
    files::LockForAppend(file_);
    files::BeginBatch(file_);
    EXPECT_EQ(Contents(Journal()), files::BatchJournalBytesOf(kStoredSize));
    files::AppendToBatch(file_, kNew.data(), 1);
    files::AppendToBatch(file_, kNew.data(), 1);
    if (c.isCommitted) {
      files::CommitBatch(file_);
    } else {
      EXPECT_EQ(files::TakeBackBatch(file_), 0);
    }
    EXPECT_EQ(files::TakeBackBatch(file_), 0) << "no batch open: nothing to take back";
    files::Unlock(file_);
    files::CloseRecordFile(file_);
    EXPECT_EQ(runtime::TakeErrorCode(), 0);
    EXPECT_EQ(Contents(path_), c.isCommitted ? kStored + batch : kStored);
    EXPECT_FALSE(HasJournal());
  }
  const std::string journal = files::BatchJournalBytesOf(kStoredSize);
  for (std::size_t k = 0; k <= batch.size(); ++k) {
    SCOPED_TRACE("killed with " + std::to_string(k) + " bytes of the batch written");
    EXPECT_EQ(Repaired(kStored + batch.substr(0, k), &journal), kStored);
  }
  for (std::size_t j = 0; j < journal.size(); ++j) {
    SCOPED_TRACE("killed with the journal cut at " + std::to_string(j));
    const std::string cut = journal.substr(0, j);
    EXPECT_EQ(Repaired(kStored, &cut), kStored);
  }
  EXPECT_EQ(Repaired(kStored + batch, nullptr), kStored + batch) << "after the commit";
}

// A dead batch is told and measured past, never read: by the tool's look
// that writes nothing, by a scan that cannot write, and by one that can.
TEST_F(RecordFileTest, DeadBatchIsToldAndNeverScanned) {
  const std::string journal = files::BatchJournalBytesOf(kStoredSize);
  for (bool isReadOnly : {true, false}) {
    SCOPED_TRACE(isReadOnly ? "opened for reading" : "opened for writing");
    Put(path_, kStored + kNew + kNew);
    Put(Journal(), journal);
    if (isReadOnly) {
      files::OpenRecordFileForReading(file_, path_.c_str(), kRecordSize);
    } else {
      Open();
    }
    files::LockForReading(file_);
    EXPECT_EQ(files::FindTornAppend(file_), isReadOnly ? kStoredSize : -1);
    EXPECT_TRUE(file_.isTornBatch) << "found, or cut back by the lock";
    files::Unlock(file_);
    files::MeasureForScan(file_);
    char record[kRecordSize];
    int count = 0;
    for (; !files::IsAtEnd(file_); ++count) files::ReadRecord(file_, record);
    EXPECT_EQ(runtime::TakeErrorCode(), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(Contents(path_), isReadOnly ? kStored + kNew + kNew : kStored);
    EXPECT_EQ(HasJournal(), isReadOnly);
    files::CloseRecordFile(file_);
  }
}

// The two journal forms are never read as each other: an append journal
// cut to a batch journal's length, and a batch journal for a file whose
// records are as long as its size field.
TEST_F(RecordFileTest, BatchJournalAndAppendJournalAreNeverConfused) {
  const std::string appendJournal = JournalOfTheAppend();
  std::string cut = appendJournal.substr(0, files::BatchJournalBytesOf(0).size());
  EXPECT_EQ(Repaired(kStored + kNew.substr(0, 3), &cut), kStored + kNew.substr(0, 3))
      << "a journal cut short names nothing";
  std::string eight = support::AppendJournalBytes(0, "12345678");
  EXPECT_NE(eight.size(), files::BatchJournalBytesOf(0).size());
}

// What another user may plant at the journal's name is never read as a
// journal, never written through, and keeps no append from working: the
// card file stays as it was, and the next append is whole.
TEST_F(RecordFileTest, PlantedJournalNeverChangesTheFileNorStopsAnAppend) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
  constexpr uid_t kNobody = 65534;
  const std::string lastRecord = kStored.substr(kRecordSize);
  // Names the last record as torn: a genuine journal like it would cut it.
  const std::string cutting = support::AppendJournalBytes(kRecordSize, kNew);
  const std::string victim = directory_ / "victim";
  struct Case {
    std::string label;
    std::function<void(const std::string&)> plant;
  };
  auto file = [&](uid_t owner, mode_t mode) {
    return [&cutting, owner, mode](const std::string& name) {
      support::WriteFileBytes(name, cutting);
      ASSERT_EQ(::chown(name.c_str(), owner, 0), 0);
      ASSERT_EQ(::chmod(name.c_str(), mode), 0);
    };
  };
  const Case cases[] = {
      {"another user's journal", file(kNobody, 0644)},
      {"a journal anyone may write", file(0, 0666)},
      {"a batch journal of another user",
       [](const std::string& name) {
         support::WriteFileBytes(name, files::BatchJournalBytesOf(0));
         ASSERT_EQ(::chown(name.c_str(), kNobody, 0), 0);
       }},
      {"a link to the user's file",
       [&victim](const std::string& name) {
         ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0);
       }},
      {"a FIFO", [](const std::string& name) { ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0); }},
      {"a directory", [](const std::string& name) { ASSERT_EQ(::mkdir(name.c_str(), 0777), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    support::WriteFileBytes(victim, "the user's own file");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    std::filesystem::remove_all(Journal());
    c.plant(Journal());
    Put(path_, kStored);
    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
    Open();
    files::RepairRecordFile(file_);
    files::MeasureForScan(file_);
    EXPECT_EQ(files::FindTornAppend(file_), -1);
    EXPECT_EQ(file_.oddJournals, std::vector<std::string>{Journal()}) << "told as odd";
    EXPECT_EQ(runtime::TakeErrorCode(), 0);
    EXPECT_EQ(Contents(path_), kStored) << "the planted journal cut nothing";
    files::LockForAppend(file_);
    files::AppendRecord(file_, kNew.data());
    files::Unlock(file_);
    files::CloseRecordFile(file_);
    EXPECT_EQ(runtime::TakeErrorCode(), 0);
    EXPECT_EQ(Contents(path_), kStored + kNew);
    EXPECT_EQ(Contents(victim), "the user's own file");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(Journal())))
        << "another user's object is left to the repair";
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(directory_.Path())) {
      left.push_back(entry.path().filename());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Data.dat", "Data.dat.journal", "victim"}));
  }
  std::filesystem::remove_all(Journal());
}

// Where something else stands at the journal's name, an append journals
// under a name of the desk's own beside it; a kill in that append is cut
// back by the next lock like any other, and the append leaves nothing.
TEST_F(RecordFileTest, AppendJournaledUnderADesksOwnNameIsCutBackAllTheSame) {
  ASSERT_EQ(::mkfifo(Journal().c_str(), 0666), 0);
  const std::string own = Journal() + ".4242";
  Put(path_, kStored + kNew.substr(0, 7));
  Put(own, JournalOfTheAppend());
  Open();
  EXPECT_EQ(files::FindTornAppend(file_), kStoredSize);
  EXPECT_EQ(file_.tornJournal, own);
  files::LockForAppend(file_);
  EXPECT_EQ(Contents(path_), kStored);
  EXPECT_FALSE(std::filesystem::exists(own));
  files::AppendRecord(file_, kNew.data());
  files::Unlock(file_);
  EXPECT_EQ(runtime::TakeErrorCode(), 0);
  EXPECT_EQ(Contents(path_), kStored + kNew);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(directory_.Path())) {
    left.push_back(entry.path().filename());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Data.dat", "Data.dat.journal"}));
  EXPECT_TRUE(std::filesystem::is_fifo(Journal()));
  std::filesystem::remove(Journal());
}

// The journal is made new with the card file's permission bits, whatever
// the umask says: the other desks of the file may read it to cut back.
TEST_F(RecordFileTest, JournalTakesTheCardFilesPermissionBits) {
  Put(path_, kStored);
  for (mode_t mode : {0600u, 0640u, 0664u, 0666u}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
    mode_t previous = ::umask(077);
    Open();
    files::LockForAppend(file_);
    files::BeginBatch(file_);
    struct stat journal {};
    EXPECT_EQ(::lstat(Journal().c_str(), &journal), 0);
    EXPECT_EQ(journal.st_mode & 07777, mode);
    EXPECT_EQ(files::TakeBackBatch(file_), 0);
    files::CloseRecordFile(file_);
    ::umask(previous);
    EXPECT_EQ(runtime::TakeErrorCode(), 0);
  }
}

// Only a regular file is a record file; a FIFO is refused without a wait.
TEST_F(RecordFileTest, OnlyARegularFileOpensAsARecordFile) {
  const std::string fifo = directory_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& name : {std::string("/dev/null"), fifo, directory_.Path()}) {
    SCOPED_TRACE(name);
    files::OpenOrCreateRecordFile(file_, name.c_str(), kRecordSize);
    EXPECT_NE(runtime::TakeErrorCode(), 0);
    EXPECT_LT(file_.descriptor, 0);
    files::OpenRecordFileForReading(file_, name.c_str(), kRecordSize);
    EXPECT_NE(runtime::TakeErrorCode(), 0);
  }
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
