// The one parser of the three programs' command lines: long options
// whole, joined to their value or apart, shortened to a beginning no other
// option shares; letters alone or several at once; "--" and "-".
#include "console/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "file" and "format" share a beginning; "dry" is the whole of one name
// and the beginning of another.
const command_line::Option kOptions[] = {
    {"file", 'f', true},  {"format", '\0', true},   {"help", 'h', false},
    {"dry", '\0', false}, {"dry-run", '\0', false},
};

// The parse told as text: each option by its name and value, then the
// operands, or the refusal alone.
std::string Told(const std::vector<std::string>& args) {
  std::string program = "program";
  std::vector<std::string> copies = args;
  std::vector<char*> argv = {program.data()};
  for (std::string& arg : copies) argv.push_back(arg.data());
  command_line::ParsedLine line =
      command_line::ParseLine(static_cast<int>(argv.size()), argv.data(), kOptions);
  if (!line.refusal.empty()) return line.refusal;
  std::string told;
  for (const command_line::FoundOption& found : line.options) {
    told += std::string(kOptions[found.index].name) + "=" + found.value + " ";
  }
  for (const std::string& operand : line.operands) told += "[" + operand + "] ";
  return told;
}

TEST(ParseLine, TakesOptionsValuesAndOperandsAsGnuGetoptLongDoes) {
  struct Case {
    std::vector<std::string> args;
    std::string told;
  };
  const Case cases[] = {
      {{"--file", "a", "--format=csv"}, "file=a format=csv "},
      {{"--file=a=b"}, "file=a=b "},
      {{"--fi", "a", "--fo", "json"}, "file=a format=json "},
      {{"--dry"}, "dry= "},  // a whole name wins over a longer one it begins
      {{"--dry-"}, "dry-run= "},
      {{"-fa", "-f", "b", "-hh"}, "file=a file=b help= help= "},
      {{"check", "--help", "x"}, "help= [check] [x] "},
      {{"-", "--", "--file", "-h", "--"}, "[-] [--file] [-h] [--] "},
      {{"--f"}, "неоднозначный параметр «--f»: --file, --format"},
      {{"--f=x"}, "неоднозначный параметр «--f»: --file, --format"},
      {{"--bogus=1"}, "неизвестный параметр «--bogus»"},
      {{"--=x"}, "неизвестный параметр «--»"},
      {{"-hx"}, "неизвестный параметр «-x»"},
      {{"--file"}, "у --file нет значения"},
      {{"-f"}, "у --file нет значения"},
      {{"--file="}, "у --file пустое значение"},
      {{"--fo", ""}, "у --format пустое значение"},
      {{"--he=1"}, "у --help не бывает значения"},
      // The first refusal ends the parse.
      {{"-x", "--bogus"}, "неизвестный параметр «-x»"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(Told(c.args), c.told);
  }
}

TEST(DiagnosticLine, TakesTheGnuFormForNoFileAFileAndALine) {
  EXPECT_EQ(command_line::DiagnosticLine("tool", {}, "не названа команда"),
            "tool: не названа команда\n");
  EXPECT_EQ(command_line::DiagnosticLine("tool", {"DataCard.dat"}, "прочитано записей: 1"),
            "tool: DataCard.dat: прочитано записей: 1\n");
  EXPECT_EQ(command_line::DiagnosticLine("tool", {"in.csv", 3}, "телефон"),
            "tool:in.csv:3: телефон\n");
  EXPECT_EQ(command_line::DiagnosticLine("tool", {"in.json", 3, 14}, "не JSON"),
            "tool:in.json:3.14: не JSON\n");
  EXPECT_EQ(command_line::DiagnosticLine("tool", {"a\x1b[2J"}, "b\n"), "tool: a?[2J: b?\n");
}

}  // namespace
