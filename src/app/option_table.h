// A program's command line as one table: each option once, with its
// argument, its help and what it does with its value. The table gives both
// the parser and the usage text, so that the two cannot drift apart: a
// range the help names is written from the same constant the row checks.
//
// Rules of every table (the same in every program):
// - A value follows its option as the next argument or after '='
//   (--size 640x480, --size=640x480). An option without an argument given
//   '=value' is refused ("--window takes no value"), except an on-off flag
//   (OptionRow::onOff, such as --verbose), which also takes "=1" (on) and
//   "=0" (off) after '=', never as the next argument.
// - --help and -h end the parse with OptionParse::Help wherever they stand
//   (usageOf says what to print); the first bad argument ends it with
//   OptionParse::Bad and one line in `error` naming the option and quoting
//   at most a short, printable excerpt of the value.
// - A row's apply takes the value (empty for a flag given alone) and returns
//   "" when it takes it, else the reason it does not ("not a whole number
//   from 1 to 64"), printed as "--NAME 'VALUE': reason" (optionRefusal; the
//   checks a program makes after the parse word their lines the same way).
// - The usage text: "Usage: PROGRAM [options]", the intro, each row (a
//   heading as it is; an option as "  --NAME ARGUMENT" and its help, wrapped
//   at `width` columns from `helpColumn` on, a '\n' in the help starting a
//   new line), then the outro.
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
  // The help as running text (usageOf wraps it); for a heading, the
  // heading's text as it is printed.
  std::string help;
  std::function<std::string(std::string_view value)> apply;
  // A flag that also takes "=1" and "=0": its apply gets "1" for the flag
  // alone, else what follows the '=' (onOffFlag reads it).
  bool onOff = false;
};

struct OptionTable {
  std::string_view program;  // for the usage line: "Usage: PROGRAM [options]"
  std::string_view intro;    // the lines between the usage line and the options
  std::vector<OptionRow> rows;
  std::string_view outro;  // the lines after the options
  // The column the help starts in, and the width it is wrapped to.
  int helpColumn = 24;
  int width = 80;
};

enum class OptionParse { Run, Help, Bad };

OptionParse parseOptionTable(const OptionTable& table, int argc, const char* const* argv,
                             std::string* error);

std::string usageOf(const OptionTable& table);

// The line for a value refused: "--NAME 'VALUE': reason".
std::string optionRefusal(std::string_view name, std::string_view value, std::string_view reason);

// At most `limit` characters of `text` for a message: characters outside
// printable ASCII become '?', and a cut shows as "...".
std::string optionExcerpt(std::string_view text, size_t limit = 40);

// "1 to 64", "0.5 to 240": a range as the help and the reasons name it.
std::string rangeText(double low, double high);

// Value rules shared by the tables: each returns an apply that stores the
// value it takes, or says why it does not.
std::function<std::string(std::string_view)> wholeNumberIn(int low, int high, int* out);
std::function<std::string(std::string_view)> numberIn(double low, double high, double* out);
// A flag: sets *out.
std::function<std::string(std::string_view)> setFlag(bool* out);
// An on-off flag's rule: "1" (the flag alone) sets *out, "0" clears it.
std::function<std::string(std::string_view)> onOffFlag(bool* out);

// A whole decimal number, digits only (no sign, no spaces), in [low, high].
bool parseWholeNumber(std::string_view text, long low, long high, long* out);
// A decimal number starting with a digit or '.' (no sign, no spaces, no
// "inf" or "nan", an exponent allowed), finite and in [low, high].
bool parseDecimal(std::string_view text, double low, double high, double* out);
