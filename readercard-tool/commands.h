// The four commands of readercard-tool. Each answers the exit status; a
// failed file step throws failure::FileFailure.
#pragma once

#include <string>

#include "readercard-tool/exchange.h"

namespace commands {

int CheckCard(const std::string& path);
int RepairCard(const std::string& path);
int ExportCard(const std::string& path, exchange::Format format);
int ImportReaders(const std::string& path, exchange::Format format, const std::string& inputName);

}  // namespace commands
