// The four commands of readercard-tool. Each answers the exit status; a
// failed file step throws failure::FileFailure.
#pragma once

#include <string>

#include "readercard-tool/exchange.h"

namespace commands {

int CheckCard(const std::string& path);
int RepairCard(const std::string& path);
// Which readers export writes: all, or those of one of the menu's two
// reports on today's date.
enum class Listing { kAll, kDebtors, kPensioners };

struct ExportOptions {
  exchange::Format format = exchange::Format::kCsv;
  exchange::WriteForm form;
  Listing listing = Listing::kAll;
};

// An import that only judges and tells (dry run) writes nothing; a quiet
// one tells only its refusals and its summary.
struct ImportOptions {
  exchange::ReadForm form;
  bool isDryRun = false;
  bool isQuiet = false;
};

int ExportCard(const std::string& path, const ExportOptions& options);
int ImportReaders(const std::string& path, const ImportOptions& options,
                  const std::string& inputName);

}  // namespace commands
