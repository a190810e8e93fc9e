// The readers of the two input forms and what they share; exchange.cpp
// chooses between them.
#pragma once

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

// Puts the UTF-8 text into `target` in code page 866, or tells why not.
bool Encode(std::string_view utf8, std::string& target, const exchange::Refusal& where,
            const exchange::InputSink& sink);
// A date field and a book entry in the card's form, yyyy-mm-dd taken too.
std::string CardDate(std::string_view cp866Text);
std::string CardBook(std::string_view cp866Entry);

void ReadCsv(const csv::ReadBytes& read, const exchange::ReadForm& form,
             const exchange::InputSink& sink);
void ReadJson(const csv::ReadBytes& read, const exchange::InputSink& sink);

}  // namespace exchange_input
