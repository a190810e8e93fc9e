// The files: text and record files, their error codes and the fatal stop.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "console/cp866.h"
#include "console/files.h"
#include "console/runtime.h"
#include "support/files.h"
#include "support/matching.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace {

// Files and error codes

class FilesTest : public testing::Test {
 protected:
  // The tests name their files relatively, so the working directory moves into the temporary one
  // first. With the failure test suspended, a failing call leaves its code to be taken instead of
  // stopping the program, and the take that follows discards any code left from before.
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(directory_.Path());
    runtime::SuspendFailureTest();
    runtime::TakeErrorCode();
  }
  // Undoes SetUp: a code the test left behind is dropped before the failure test is in force
  // again. The old working directory comes back here, while directory_ still exists, as members
  // are destroyed only after TearDown.
  void TearDown() override {
    runtime::TakeErrorCode();
    runtime::ResumeFailureTest();
    std::filesystem::current_path(previous_);
  }
  static std::string Contents(const char* name) { return support::ReadFileBytes(name); }
  static void Put(const char* name, std::string_view bytes) { support::WriteFileBytes(name, bytes); }

  support::TempDir directory_{"console-files"};
  std::filesystem::path previous_;
};

TEST_F(FilesTest, TextFileLinesEndWithCrLfAndCreatingEmptiesTheFile) {
  const std::string longLine(10000, 'x');  // past the write buffer
  files::TextFile file;
  files::CreateTextFile(file, "Report.txt");
  files::WriteTextLine(file, "first");
  files::WriteTextLine(file, "");
  // The five letters become five CP866 bytes, 8E E2 E7 A5 E2, which the expected contents below
  // spell out.
  files::WriteTextLine(file, cp866::Encode("Отчет"));
  files::WriteTextLine(file, longLine);
  files::CloseTextFile(file);
  EXPECT_EQ(runtime::TakeErrorCode(), 0);
  EXPECT_EQ(Contents("Report.txt"), "first\r\n\r\n\x8E\xE2\xE7\xA5\xE2\r\n" + longLine + "\r\n");

  // Creating a text file over an existing one succeeds and empties it, unlike CreateRecordFile,
  // which reports EEXIST and keeps the contents.
  files::CreateTextFile(file, "Report.txt");
  files::CloseTextFile(file);
  EXPECT_EQ(runtime::TakeErrorCode(), 0);
  EXPECT_EQ(Contents("Report.txt"), "");
}

TEST_F(FilesTest, RecordFileIsWrittenReadPositionedAndMeasuredByRecords) {
  files::RecordFile file;
  files::CreateRecordFile(file, "Data.dat", 8);
  // Each literal has exactly the 8 characters of a record, so its terminating null is no part of
  // what is stored.
  for (const char* record : {"record0.", "record1.", "record2."}) files::WriteRecord(file, record);
  EXPECT_EQ(files::SizeInRecords(file), 3);
  EXPECT_TRUE(files::IsAtEnd(file));
  char record[8];
  files::SeekRecord(file, 1);
  EXPECT_FALSE(files::IsAtEnd(file));
  files::ReadRecord(file, record);
  EXPECT_EQ(std::string(record, 8), "record1.");
  // Reading record 1 left the position at record 2, so this write replaces that record instead of
  // adding a fourth: the file stays at 24 bytes.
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

  // The size comes from the file itself when it is opened again: 24 bytes in records of 8 make 3.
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
  // Twelve bytes in records of 8: one whole record and a fragment of 4, which SizeInRecords leaves
  // out of its count.
  Put("Data.dat", "record0.frag");
  files::RecordFile file;
  files::OpenRecordFile(file, "Data.dat", 8);
  EXPECT_EQ(files::SizeInRecords(file), 1);
  char record[8];
  files::ReadRecord(file, record);
  EXPECT_EQ(runtime::TakeErrorCode(), 0);
  // The position is now byte 8 of 12. The end is not reached although the only whole record has
  // been read, so a loop that runs until IsAtEnd meets the short read on such a file.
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
  // Two failures with no take between them: this read sets kNotOpen, and the failed opening after
  // it does not replace that with ENOENT.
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
  // Two records already fill 16 bytes. A limit of 20 leaves room for 4 bytes of the third, a
  // partial write; a limit of 16 leaves none, and the system's own EFBIG comes through.
  for (Case c : {Case{20, runtime::kShortWrite}, Case{16, EFBIG}}) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    // The previous case left its file behind, and CreateRecordFile refuses a name that exists.
    std::filesystem::remove("Data.dat");
    // The size limit and the ignored signal hold for a whole process, so a child takes them on and
    // the test's own process keeps its settings. The error code comes back as printed text.
    support::ChildResult child = support::RunInChild([limit = c.limit] {
      files::RecordFile file;
      files::CreateRecordFile(file, "Data.dat", 8);
      files::WriteRecord(file, "record0.");
      files::WriteRecord(file, "record1.");
      // By default SIGXFSZ ends the process; ignored, it lets the write past the limit return an
      // error.
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit size{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &size);
      files::WriteRecord(file, "record2.");
      std::printf("%d", runtime::TakeErrorCode());
    });
    EXPECT_EQ(child.output, std::to_string(c.code));
    // Holds for the partial write too: the 4 bytes that fitted under the limit of 20 are not left
    // at the end of the file.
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
  // Each step runs in a child of its own, and its code is expected both as the exit status and in
  // the report.
  const Case cases[] = {
      {"short read", [] {
         files::RecordFile file;
         files::OpenRecordFile(file, "Short.dat", 8);
         char record[8];
         files::ReadRecord(file, record);
       }, 100},
      {"short write", [] {
         files::RecordFile file;
         files::CreateRecordFile(file, "Limited.dat", 8);
         std::signal(SIGXFSZ, SIG_IGN);
         // Half of the first 8-byte record fits under this limit, which makes the write a short
         // one.
         rlimit size{4, 4};
         ::setrlimit(RLIMIT_FSIZE, &size);
         files::WriteRecord(file, "record0.");
       }, 101},
      {"not open", [] {
         files::RecordFile file;
         files::SeekRecord(file, 0);
       }, 103},
      {"missing file", [] {
         files::RecordFile file;
         files::OpenRecordFile(file, "Missing.dat", 8);
       }, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::ChildResult child = support::RunInChild([&c] {
      // SetUp suspended the failure test, so the child puts it back in force before the step;
      // otherwise the failure would only leave a code.
      runtime::ResumeFailureTest();
      c.step();
      // Reached only when the step returns, that is, when the failure did not stop the program.
      std::printf("not stopped");
    });
    EXPECT_EQ(child.status, c.code);
    EXPECT_TRUE(support::IsRuntimeErrorReport(child.output, c.code, "\r\n"))
        << testing::PrintToString(child.output);
  }
}

}  // namespace
