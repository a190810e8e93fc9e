// The files: text and record files and the errors their steps answer;
// record files shared by several processes and surviving a kill: the
// journal's cut at every moment of an append, the locks as another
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
#include "support/files.h"
#include "support/matching.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace {

// A step that must work: its error, if any, is the test's failure.
void Ok(const files::Error& error) { EXPECT_EQ(error.code, 0) << error.file; }

template <typename Value>
Value Ok(files::Outcome<Value> outcome) {
  Ok(outcome.error);
  return std::move(outcome.value);
}

// Reads the scan to its end: the records read and the code that ended it.
std::pair<int, int> ReadToTheEnd(files::Scan& scan) {
  int count = 0;
  for (;;) {
    files::Outcome<const void*> next = files::NextRecord(scan);
    if (next.error || next.value == nullptr) return {count, next.error.code};
    ++count;
  }
}

class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(directory_.Path());
  }
  void TearDown() override { std::filesystem::current_path(previous_); }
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
  Ok(files::CreateTextFile(file, "Report.txt"));
  Ok(files::WriteTextLine(file, "first"));
  Ok(files::WriteTextLine(file, ""));
  Ok(files::WriteTextLine(file, cp866::Encode("Отчет")));
  Ok(files::WriteTextLine(file, longLine));
  Ok(files::CloseTextFile(file));
  EXPECT_EQ(Contents("Report.txt"), "first\r\n\r\n\x8E\xE2\xE7\xA5\xE2\r\n" + longLine + "\r\n");

  Ok(files::CreateTextFile(file, "Report.txt"));
  Ok(files::CloseTextFile(file));
  EXPECT_EQ(Contents("Report.txt"), "");
}

TEST_F(FilesTest, RecordFileIsScannedByWholeRecordsFromTheOneAsked) {
  Put("Data.dat", "record0.record1.record2.");
  files::RecordFile file;
  Ok(files::OpenRecordFile(file, "Data.dat", 8));
  EXPECT_EQ(Ok(files::SizeOf(file)), 24);
  files::Scan scan = Ok(files::MeasureForScan(file));
  std::string read;
  while (const void* record = Ok(files::NextRecord(scan))) {
    read.append(static_cast<const char*>(record), 8);
  }
  EXPECT_EQ(read, "record0.record1.record2.");
  files::Scan fromOne = files::ScanOf(file, 24, 1);
  EXPECT_EQ(std::string(static_cast<const char*>(Ok(files::NextRecord(fromOne))), 8), "record1.");
  Ok(files::ReopenRecordFile(file));
  Ok(files::CloseRecordFile(file));
  EXPECT_EQ(Contents("Data.dat"), "record0.record1.record2.");
}

// The mapped scan and the window scan read the same records, and a record
// looked up on its own leaves either scan where it was.
TEST_F(FilesTest, MappedAndWindowScansReadTheSameAndALookUpMovesNeither) {
  std::string stored;
  for (int i = 0; i < 5000; ++i)
    stored += "record" + std::to_string(i % 10) + ".";  // past a window
  Put("Data.dat", stored);
  files::RecordFile file;
  Ok(files::OpenRecordFile(file, "Data.dat", 8, files::Access::kReadOnly));
  const std::size_t lines[] = {0, 4};
  files::Scan scans[] = {files::ScanOf(file, 8 * 5000),
                         files::MappedScanOf(file, 8 * 5000, 0, lines)};
  for (files::Scan& scan : scans) {
    SCOPED_TRACE(scan.isMappingWanted ? "mapped" : "window");
    std::string read;
    for (int number = 0; const void* record = Ok(files::NextRecord(scan)); ++number) {
      read.append(static_cast<const char*>(record), 8);
      if (number == 4000) {
        const void* looked = Ok(files::RecordAt(scan, 3));
        EXPECT_EQ(std::string(static_cast<const char*>(looked), 8), "record3.");
      }
    }
    EXPECT_TRUE(read == stored);
    EXPECT_EQ(Ok(files::RecordAt(scan, 5000)), nullptr) << "past the end";
  }
  EXPECT_TRUE(scans[1].mapped) << "the file was mapped";
  Ok(files::CloseRecordFile(file));
}

// Every failed step answers its code and the name of the file it was on.
TEST_F(FilesTest, FailedStepsAnswerTheSystemCodeAndTheFile) {
  Put("Short.dat", "record0.frag");
  files::RecordFile file;
  files::TextFile text;
  struct Case {
    std::string name;
    std::function<files::Error()> step;
    int code;
    std::string file;
  };
  const Case cases[] = {
      {"missing", [&] { return files::OpenRecordFile(file, "Missing.dat", 8); }, ENOENT,
       "Missing.dat"},
      {"no directory", [&] { return files::CreateTextFile(text, "no-such-dir/Report.txt"); },
       ENOENT, "no-such-dir/Report.txt"},
      {"fragment",
       [&] {
         files::Error opened = files::OpenRecordFile(file, "Short.dat", 8);
         if (opened) return opened;
         files::Scan scan = files::ScanOf(file, 12);
         files::NextRecord(scan);
         files::Error error = files::NextRecord(scan).error;
         files::CloseRecordFile(file);
         return error;
       },
       files::kShortRead, "Short.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files::Error error = c.step();
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.file, c.file);
  }
}

TEST_F(FilesTest, EveryStepOnAFileNotOpenIsError103) {
  files::RecordFile closed;
  closed.name = "Data.dat";
  files::TextFile closedText;
  const std::pair<const char*, std::function<files::Error()>> steps[] = {
      {"size", [&] { return files::SizeOf(closed).error; }},
      {"close", [&] { return files::CloseRecordFile(closed); }},
      {"reopen", [&] { return files::ReopenRecordFile(closed); }},
      {"lock", [&] { return files::LockForAppend(closed).error; }},
      {"unlock", [&] { return files::Unlock(closed); }},
      {"measure", [&] { return files::MeasureForScan(closed).error; }},
      {"read",
       [&] {
         files::Scan scan = files::ScanOf(closed, 8);
         return files::NextRecord(scan).error;
       }},
      {"text line", [&] { return files::WriteTextLine(closedText, "line"); }},
      {"text close", [&] { return files::CloseTextFile(closedText); }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    EXPECT_EQ(step().code, files::kNotOpen);
  }
}

// An append that meets the file size limit leaves the file as it was and
// says so.
TEST_F(FilesTest, AppendBeyondTheFileSizeLimitLeavesTheFileAsItWas) {
  struct Case {
    rlim_t limit;
    int code;  // a partial write, or none at all
  };
  const std::string stored = "record0.record1.record2.record3.";
  for (Case c : {Case{36, files::kShortWrite}, Case{32, EFBIG}}) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    Put("Data.dat", stored);
    support::ChildResult child = support::RunInChild([limit = c.limit] {
      files::RecordFile file;
      files::OpenRecordFile(file, "Data.dat", 8);
      files::Outcome<files::Lock> locked = files::LockForAppend(file);
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit size{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &size);
      files::Error error = files::AppendRecord(file, locked.value, "record4.").error;
      std::printf("%d %s", error.code, error.file.c_str());
    });
    EXPECT_EQ(child.output, std::to_string(c.code) + " Data.dat");
    EXPECT_EQ(Contents("Data.dat"), stored);
  }
}

// Record files shared by several processes and surviving a kill

constexpr std::size_t kRecordSize = 16;
const std::string kStored = "record0.record0.record1.record1.";
const std::string kNew = "the new record!!";

class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = directory_ / "Data.dat"; }
  void TearDown() override {
    if (file_.descriptor >= 0) files::CloseRecordFile(file_);
  }

  static std::string Contents(const std::string& name) { return support::ReadFileBytes(name); }
  static void Put(const std::string& name, std::string_view bytes) {
    support::WriteFileBytes(name, bytes);
  }
  std::string Journal() const { return files::JournalNameOf(path_); }
  bool HasJournal() const { return std::filesystem::exists(Journal()); }
  void Open(files::Access access = files::Access::kReadWrite) {
    ASSERT_EQ(files::OpenRecordFile(file_, path_, kRecordSize, access).code, 0);
  }
  // An append of kNew under its own lock.
  void AppendTheNewRecord(files::RecordFile& file) {
    files::Lock lock = Ok(files::LockForAppend(file));
    Ok(files::AppendRecord(file, lock, kNew.data()));
    Ok(files::Unlock(file));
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
    Ok(files::RepairRecordFile(file_));
    Ok(files::CloseRecordFile(file_));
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

// Only what a whole journal names is cut off; the rest stays for the scan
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
  files::Scan scan = Ok(files::MeasureForScan(file_));
  EXPECT_EQ(ReadToTheEnd(scan), std::make_pair(2, 0));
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
      {"a fragment after them", kStored + "frag", 2, files::kShortRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Put(path_, c.data);
    Open();
    files::Scan scan = Ok(files::MeasureForScan(file_));
    files::RecordFile other;
    Ok(files::OpenRecordFile(other, path_, kRecordSize));
    AppendTheNewRecord(other);
    Ok(files::CloseRecordFile(other));
    EXPECT_EQ(ReadToTheEnd(scan), std::make_pair(c.records, c.code));
    EXPECT_EQ(Contents(path_), kStored + kNew);
    files::CloseRecordFile(file_);
  }
}

// Opened for reading only, a scan cannot cut off: it meets the torn tail
// as a short read, and the journal stays for the next writer.
TEST_F(RecordFileTest, ScanOfAFileOpenedForReadingLeavesATornAppendToAWriter) {
  const std::string journal = JournalOfTheAppend();
  Put(path_, kStored + kNew.substr(0, 5));
  Put(Journal(), journal);
  Open(files::Access::kReadOnly);
  Ok(files::LockForReading(file_));
  Ok(files::Unlock(file_));
  files::Scan scan = files::ScanOf(file_, Ok(files::SizeOf(file_)));
  EXPECT_EQ(ReadToTheEnd(scan), std::make_pair(2, files::kShortRead));
  Ok(files::CloseRecordFile(file_));
  EXPECT_TRUE(HasJournal());
  EXPECT_EQ(Repaired(kStored + kNew.substr(0, 5), &journal), kStored) << "the writer cuts off";
}

TEST_F(RecordFileTest, AppendGoesAfterTheLastRecordAndLeavesNoJournal) {
  Put(path_, kStored);
  Open();
  files::Lock lock = Ok(files::LockForAppend(file_));
  EXPECT_EQ(Ok(files::AppendRecord(file_, lock, kNew.data())), 2) << "the new record's number";
  Ok(files::Unlock(file_));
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
  files::Outcome<files::Lock> locked = files::LockForAppend(file_);
  files::Error appended = files::AppendRecord(file_, locked.value, kNew.data()).error;
  files::Unlock(file_);
  ASSERT_EQ(::chmod(directory_.Path().c_str(), 0700), 0);
  EXPECT_EQ(locked.error.code, 0);
  EXPECT_EQ(appended.code, 0);
  EXPECT_EQ(Contents(path_), kStored + kNew);
  EXPECT_FALSE(HasJournal());
}

// Two processes starting at once on a directory without the file: each
// opens the one file, whichever of them created it, and a file that is
// there already is opened as it is.
TEST_F(RecordFileTest, OpenOrCreateAtTheSameMomentOpensOneFileForBoth) {
  Put(path_, kStored);
  Ok(files::OpenOrCreateRecordFile(file_, path_, kRecordSize));
  EXPECT_EQ(Contents(path_), kStored) << "an existing file is never emptied";
  Ok(files::CloseRecordFile(file_));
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
        files::Error error = files::OpenOrCreateRecordFile(own, path_, kRecordSize);
        ::_exit(!error && own.descriptor >= 0 ? 0 : 1);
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
// taken back whole, and cut off whole by the next lock after a death at
// any moment before the commit removed its journal.
constexpr auto kStoredSize = static_cast<std::int64_t>(32);

TEST_F(RecordFileTest, BatchIsKeptWholeOrTakenBackWhole) {
  const std::string batchBytes = kNew + kNew;
  struct Case {
    std::string label;
    bool isCommitted;
  };
  for (const Case& c : {Case{"committed", true}, Case{"taken back", false}}) {
    SCOPED_TRACE(c.label);
    Put(path_, kStored + "frag");
    Open();
    files::Lock lock = Ok(files::LockForAppend(file_));
    files::Batch batch = Ok(files::BeginBatch(file_, lock));
    EXPECT_EQ(Contents(Journal()), files::BatchJournalBytesOf(kStoredSize));
    Ok(files::AppendToBatch(batch, kNew.data(), 1));
    Ok(files::AppendToBatch(batch, kNew.data(), 1));
    Ok(c.isCommitted ? files::CommitBatch(batch) : files::TakeBackBatch(batch));
    Ok(files::TakeBackBatch(batch));  // no batch open: nothing to take back
    Ok(files::Unlock(file_));
    Ok(files::CloseRecordFile(file_));
    EXPECT_EQ(Contents(path_), c.isCommitted ? kStored + kNew + kNew : kStored);
    EXPECT_FALSE(HasJournal());
  }
  {
    SCOPED_TRACE("left open when its holder ends");
    Open();
    files::Lock lock = Ok(files::LockForAppend(file_));
    {
      files::Batch batch = Ok(files::BeginBatch(file_, lock));
      Ok(files::AppendToBatch(batch, kNew.data(), 1));
    }
    Ok(files::CloseRecordFile(file_));
    EXPECT_EQ(Contents(path_), kStored);
    EXPECT_FALSE(HasJournal());
  }
  const std::string journal = files::BatchJournalBytesOf(kStoredSize);
  for (std::size_t k = 0; k <= batchBytes.size(); ++k) {
    SCOPED_TRACE("killed with " + std::to_string(k) + " bytes of the batch written");
    EXPECT_EQ(Repaired(kStored + batchBytes.substr(0, k), &journal), kStored);
  }
  for (std::size_t j = 0; j < journal.size(); ++j) {
    SCOPED_TRACE("killed with the journal cut at " + std::to_string(j));
    const std::string cut = journal.substr(0, j);
    EXPECT_EQ(Repaired(kStored, &cut), kStored);
  }
  EXPECT_EQ(Repaired(kStored + batchBytes, nullptr), kStored + batchBytes) << "after the commit";
}

// A dead batch is told and measured past, never read: by the tool's look
// that writes nothing, by a scan that cannot write, and by one that can.
TEST_F(RecordFileTest, DeadBatchIsToldAndNeverScanned) {
  const std::string journal = files::BatchJournalBytesOf(kStoredSize);
  for (bool isReadOnly : {true, false}) {
    SCOPED_TRACE(isReadOnly ? "opened for reading" : "opened for writing");
    Put(path_, kStored + kNew + kNew);
    Put(Journal(), journal);
    Open(isReadOnly ? files::Access::kReadOnly : files::Access::kReadWrite);
    files::Lock lock = Ok(files::LockForReading(file_));
    files::TornAppend torn = Ok(files::FindTornAppend(file_));
    EXPECT_EQ(torn.cutTo, isReadOnly ? kStoredSize : -1);
    EXPECT_TRUE(isReadOnly ? torn.isBatch : lock.isTornBatch) << "found, or cut off by the lock";
    EXPECT_EQ(isReadOnly ? torn.journal : lock.tornJournal, Journal());
    Ok(files::Unlock(file_));
    files::Scan scan = Ok(files::MeasureForScan(file_));
    EXPECT_EQ(ReadToTheEnd(scan), std::make_pair(2, 0));
    EXPECT_EQ(Contents(path_), isReadOnly ? kStored + kNew + kNew : kStored);
    EXPECT_EQ(HasJournal(), isReadOnly);
    Ok(files::CloseRecordFile(file_));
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
    Ok(files::RepairRecordFile(file_));
    Ok(files::MeasureForScan(file_));
    files::TornAppend torn = Ok(files::FindTornAppend(file_));
    EXPECT_EQ(torn.cutTo, -1);
    EXPECT_EQ(torn.nonJournals, std::vector<std::string>{Journal()}) << "told as no journal";
    EXPECT_EQ(Contents(path_), kStored) << "the planted journal cut nothing";
    AppendTheNewRecord(file_);
    Ok(files::CloseRecordFile(file_));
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
// under a name of the desk's own next to it; a kill in that append is cut
// back by the next lock like any other, and the append leaves nothing.
TEST_F(RecordFileTest, AppendJournaledUnderADesksOwnNameIsCutBackAllTheSame) {
  ASSERT_EQ(::mkfifo(Journal().c_str(), 0666), 0);
  const std::string own = Journal() + ".4242";
  Put(path_, kStored + kNew.substr(0, 7));
  Put(own, JournalOfTheAppend());
  Open();
  files::TornAppend torn = Ok(files::FindTornAppend(file_));
  EXPECT_EQ(torn.cutTo, kStoredSize);
  EXPECT_EQ(torn.journal, own);
  files::Lock lock = Ok(files::LockForAppend(file_));
  EXPECT_EQ(lock.tornBytesCut, 7);
  EXPECT_EQ(lock.tornJournal, own) << "the journal it read, not the one at the usual name";
  EXPECT_EQ(Contents(path_), kStored);
  EXPECT_FALSE(std::filesystem::exists(own));
  Ok(files::AppendRecord(file_, lock, kNew.data()));
  Ok(files::Unlock(file_));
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
// the umask says: the other desks of the file may read it to cut off.
TEST_F(RecordFileTest, JournalTakesTheCardFilesPermissionBits) {
  Put(path_, kStored);
  for (mode_t mode : {0600u, 0640u, 0664u, 0666u}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
    mode_t previous = ::umask(077);
    Open();
    files::Lock lock = Ok(files::LockForAppend(file_));
    files::Batch batch = Ok(files::BeginBatch(file_, lock));
    struct stat journal {};
    EXPECT_EQ(::lstat(Journal().c_str(), &journal), 0);
    EXPECT_EQ(journal.st_mode & 07777, mode);
    Ok(files::TakeBackBatch(batch));
    Ok(files::CloseRecordFile(file_));
    ::umask(previous);
  }
}

// Only a regular file is a record file; a FIFO is refused without a wait.
TEST_F(RecordFileTest, OnlyARegularFileOpensAsARecordFile) {
  const std::string fifo = directory_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& name : {std::string("/dev/null"), fifo, directory_.Path()}) {
    SCOPED_TRACE(name);
    EXPECT_NE(files::OpenOrCreateRecordFile(file_, name, kRecordSize).code, 0);
    EXPECT_LT(file_.descriptor, 0);
    EXPECT_NE(files::OpenRecordFile(file_, name, kRecordSize, files::Access::kReadOnly).code, 0);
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
  Ok(files::LockForReading(file_));
  EXPECT_EQ(conflict(F_RDLCK), F_UNLCK) << "scans share";
  EXPECT_EQ(conflict(F_WRLCK), F_RDLCK) << "an append waits for the scan";
  Ok(files::Unlock(file_));
  EXPECT_EQ(conflict(F_WRLCK), F_UNLCK);
  Ok(files::LockForAppend(file_));
  EXPECT_EQ(conflict(F_RDLCK), F_WRLCK) << "a scan waits for the append";
  Ok(files::ReopenRecordFile(file_));
  EXPECT_EQ(conflict(F_WRLCK), F_UNLCK) << "closing releases the lock";
  ::close(other);
}

// A wait for another descriptor's lock is told to the hook: begun, going
// on, ended. The hook that gives up fails the step with EINTR; one that
// lets the other lock go (as the other process would) gets the lock.
int OtherLock = -1;
std::vector<files::LockWait> Told;
bool IsGivingUp = false;

bool NoteLockWait(files::LockWait stage) {
  if (Told.empty() || Told.back() != stage) Told.push_back(stage);
  if (stage != files::LockWait::kGoingOn) return false;
  if (IsGivingUp) return true;
  ::close(OtherLock);
  return false;
}

TEST_F(RecordFileTest, ALastingWaitForTheLockIsToldAndMayBeGivenUp) {
  using files::LockWait;
  Put(path_, kStored);
  Open();
  files::SetLockWaitHook(NoteLockWait);
  for (bool isGivingUp : {true, false}) {
    SCOPED_TRACE(isGivingUp ? "given up" : "the lock let go");
    IsGivingUp = isGivingUp;
    Told.clear();
    OtherLock = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(OtherLock, F_OFD_SETLK, &lock), 0);
    EXPECT_EQ(files::LockForAppend(file_).error.code, isGivingUp ? EINTR : 0);
    EXPECT_EQ(Told,
              (std::vector<LockWait>{LockWait::kBegun, LockWait::kGoingOn, LockWait::kEnded}));
    Ok(files::Unlock(file_));
    if (isGivingUp) ::close(OtherLock);
  }
  files::SetLockWaitHook(nullptr);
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
    Ok(files::CreateTextFile(file, name));
    Ok(files::WriteTextLine(file, "line"));
    Ok(files::CloseTextFile(file));
  }
  char got[16] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 6);
  EXPECT_EQ(std::string(got, 6), "line\r\n");
  ::close(reader);
  ::close(terminal);
}

}  // namespace
