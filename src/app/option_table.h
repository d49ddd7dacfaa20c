// A program's command line as one table: each option once, with its
// argument, its help and what it does with its value. The table gives both
// the parser and the usage text, so that the two cannot drift apart.
//
// Rules of every table (the same in every program):
// - A value follows its option as the next argument or after '='
//   (--size 640x480, --size=640x480). An option without an argument given
//   '=value' is refused ("--verbose takes no value").
// - --help and -h end the parse with OptionParse::Help wherever they stand
//   (usageOf says what to print); the first bad argument ends it with
//   OptionParse::Bad and one line in `error` naming the option and quoting
//   at most a short, printable excerpt of the value.
// - A row's apply takes the value (empty for a flag) and returns "" when it
//   takes it, else the reason it does not ("not a whole number from 1 to
//   64"), printed as "--NAME 'VALUE': reason".
// parseOptionTable never prints.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct OptionRow {
  // "--size"; empty for a line of text between options (a heading).
  std::string_view name;
  // "WxH"; empty for an option that takes no value.
  std::string_view argument;
  // The help, its lines joined by '\n'; for a heading, the heading's text.
  std::string_view help;
  std::function<std::string(std::string_view value)> apply;
};

struct OptionTable {
  std::string_view program;  // for the usage line: "Usage: PROGRAM [options]"
  std::string_view intro;    // the lines between the usage line and the options
  std::vector<OptionRow> rows;
  std::string_view outro;  // the lines after the options
  // The column the help starts in.
  int helpColumn = 24;
};

enum class OptionParse { Run, Help, Bad };

OptionParse parseOptionTable(const OptionTable& table, int argc, const char* const* argv,
                             std::string* error);

std::string usageOf(const OptionTable& table);

// At most `limit` characters of `text` for a message: characters outside
// printable ASCII become '?', and a cut shows as "...".
std::string optionExcerpt(std::string_view text, size_t limit = 40);

// Value rules shared by the tables: each returns an apply that stores the
// value it takes, or says why it does not.
std::function<std::string(std::string_view)> wholeNumberIn(int low, int high, int* out);
std::function<std::string(std::string_view)> numberIn(double low, double high, double* out);
// A flag: sets *out.
std::function<std::string(std::string_view)> setFlag(bool* out);

// A whole decimal number, digits only (no sign, no spaces), in [low, high].
bool parseWholeNumber(std::string_view text, long low, long high, long* out);
