// The readers of the two input forms and what they share; exchange.cpp
// chooses between them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "readercard-tool/exchange.h"

namespace exchange_input {

// The input's first line (at most `limit` bytes, its line end kept), read
// ahead to tell its form; `rest` then gives it again, then what follows.
std::string ReadHead(const csv::ReadBytes& read, std::size_t limit);
csv::ReadBytes AfterHead(std::string head, const csv::ReadBytes& read);

// The first character that is not a blank or a line end, or 0.
char FirstMark(std::string_view text);

// Where a field stands, for its refusal; as in exchange::Refusal.
struct FieldPlace {
  int line = 0;
  int column = 0;
  int element = 0;
  std::string_view field;
};
// Puts the UTF-8 text into `target` in code page 866 (its memory used
// again), or tells why not; `target` then holds nothing to go by.
bool Encode(std::string_view utf8, std::string& target, const FieldPlace& where,
            const exchange::InputSink& sink);
// A date field and a book entry in the card's form, yyyy-mm-dd taken too.
std::string CardDate(std::string_view cp866Text);
std::string CardBook(std::string_view cp866Entry);

// The rows of a table, a CSV text's or a workbook sheet's, taken as
// readers: the header first, then the readers' rows. TakeTableRow answers
// false once the rest is not worth reading (the header refused).
struct TableRows;
struct TableDropped {
  void operator()(TableRows* table) const;
};
using TableHeld = std::unique_ptr<TableRows, TableDropped>;
TableHeld StartTable(const exchange::ReadForm& form, const exchange::InputSink& sink);
bool TakeTableRow(TableRows& table, const csv::Row& row);
void TakeTableFault(TableRows& table, const csv::Fault& fault);
void EndTable(TableRows& table);
// The header's columns, or 0 before it is read.
std::size_t ColumnsOf(const TableRows& table);

void ReadCsv(const csv::ReadBytes& read, const exchange::ReadForm& form,
             const exchange::InputSink& sink);
void ReadJson(const csv::ReadBytes& read, const exchange::InputSink& sink);

}  // namespace exchange_input
