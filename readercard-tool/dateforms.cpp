/*
 * Tells the two written forms of a date apart by the places of their separators, and turns one
 * into the other by reordering the day, month and year slices. Only the shape is tested, so
 * 99.99.0000 passes as a card date. Each converter tests the source form first and gives back
 * other text unchanged, which keeps the substr positions in range.
 */
#include "readercard-tool/dateforms.h"

namespace dateforms {

namespace {

constexpr std::size_t kDateLength = 10;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits everywhere but at the two places of the separator.
bool HasForm(std::string_view text, std::size_t first, std::size_t second, char separator) {
  if (text.size() != kDateLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool isSeparatorPlace = i == first || i == second;
    if (isSeparatorPlace ? text[i] != separator : !IsDigit(text[i])) return false;
  }
  return true;
}

}  // namespace

bool HasCardForm(std::string_view text) { return HasForm(text, 2, 5, '.'); }

bool HasIsoForm(std::string_view text) { return HasForm(text, 4, 7, '-'); }

std::string InCardForm(std::string_view text) {
  if (!HasIsoForm(text)) return std::string(text);
  std::string card;
  card.append(text.substr(8, 2)).append(".").append(text.substr(5, 2)).append(".");
  return card.append(text.substr(0, 4));
}

std::string BookInCardForm(std::string_view entry) {
  // The size test comes first: with fewer than 11 characters the unsigned index of the slash would
  // wrap round.
  if (entry.size() < kDateLength + 1 || entry[entry.size() - kDateLength - 1] != '/') {
    return std::string(entry);
  }
  std::string_view taken = entry.substr(entry.size() - kDateLength);
  if (!HasIsoForm(taken)) return std::string(entry);
  return std::string(entry.substr(0, entry.size() - kDateLength)) + InCardForm(taken);
}

std::string InIsoForm(std::string_view text) {
  if (!HasCardForm(text)) return std::string(text);
  std::string iso;
  iso.append(text.substr(6, 4)).append("-").append(text.substr(3, 2)).append("-");
  return iso.append(text.substr(0, 2));
}

}  // namespace dateforms
