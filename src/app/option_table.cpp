/*
 * Matches argv against a table of rows and hands each value to the matching row's apply, and
 * builds the usage text from the same rows. parseOptionTable passes over argv twice: once for
 * help, then once to look up, split and apply each option, stopping at the first refusal. The
 * functions from wholeNumberIn down to onOffFlag make ready apply functions, which store through a
 * pointer and return an empty string on success. optionRefusal and optionExcerpt word the
 * refusals, and rangeText the bounds.
 */
#include "app/option_table.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

const OptionRow* findRow(const OptionTable& table, std::string_view name) {
  for (const OptionRow& row : table.rows) {
    // Headings have empty names, so an empty argument ("") must not match one and is refused as
    // unexpected. With two rows of one name, the first wins.
    if (!row.name.empty() && row.name == name) return &row;
  }
  return nullptr;
}

std::string quoted(std::string_view text) {
  return "'" + optionExcerpt(text) + "'";
}

// `help` from column `at` (where the label ends) on, wrapped at `width`;
// every line after the first starts at `column`. A word longer than a line
// stands on a line of its own.
void appendWrapped(std::string* out, std::string_view help, size_t at, size_t column,
                   size_t width) {
  // `used` counts the columns filled on the current line, so the first line starts at the label's
  // width and later ones at `column`.
  size_t used = at;
  bool lineEmpty = true;
  auto newLine = [&] {
    out->push_back('\n');
    out->append(column, ' ');
    used = column;
    lineEmpty = true;
  };
  size_t i = 0;
  while (i < help.size()) {
    if (help[i] == '\n') {
      newLine();
      ++i;
      continue;
    }
    if (help[i] == ' ') {
      ++i;
      continue;
    }
    const size_t end = help.find_first_of(" \n", i);
    const std::string_view word =
        help.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    // The extra 1 is the space before the word: at width 80 with 75 columns used, a word of 4
    // still fits and one of 5 moves to a new line.
    if (!lineEmpty && used + 1 + word.size() > width) newLine();
    if (!lineEmpty) {
      out->push_back(' ');
      ++used;
    }
    out->append(word);
    used += word.size();
    lineEmpty = false;
    i += word.size();
  }
  out->push_back('\n');
}

}  // namespace

OptionParse parseOptionTable(const OptionTable& table, int argc, const char* const* argv,
                             std::string* error) {
  // --help wins over any bad argument before or after it.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An argument that would be another option's value counts too: "--size -h" gives Help.
    if (arg == "--help" || arg == "-h") return OptionParse::Help;
  }
  auto bad = [&](std::string line) {
    if (error) *error = std::move(line);
    return OptionParse::Bad;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string_view name = arg;
    std::string_view value;
    bool inlineValue = false;
    if (arg.starts_with("--")) {
      // Splits at the first '=', so the value may hold more of them. An argument with a single
      // dash is looked up whole.
      if (const size_t equals = arg.find('='); equals != std::string_view::npos) {
        name = arg.substr(0, equals);
        value = arg.substr(equals + 1);
        inlineValue = true;
      }
    }
    const OptionRow* row = findRow(table, name);
    if (!row) {
      return bad(arg.starts_with("-") ? "unknown option " + quoted(name)
                                      : "unexpected argument " + quoted(arg));
    }
    const std::string shownName(row->name);
    if (row->argument.empty()) {
      if (inlineValue && !row->onOff) return bad(shownName + " takes no value");
      if (!inlineValue && row->onOff) value = "1";
    } else if (!inlineValue) {
      if (i + 1 >= argc) return bad(shownName + " needs a value");
      // The next argument is taken whatever it looks like: in "--size --window", "--window" is the
      // value. Advancing i keeps it from being read as an option.
      value = argv[++i];
    }
    // A row without apply is accepted and does nothing. Rows apply as they are read, so what
    // earlier options stored stays when a later one is refused.
    if (row->apply) {
      const std::string reason = row->apply(value);
      if (!reason.empty()) {
        // The value is quoted only where the user wrote one: "--verbose=2" gives "--verbose '2':
        // not 0 or 1", while a flag given alone has only its name before the reason.
        return bad(row->argument.empty() && !inlineValue ? shownName + ": " + reason
                                                         : optionRefusal(row->name, value, reason));
      }
    }
  }
  return OptionParse::Run;
}

std::string usageOf(const OptionTable& table) {
  std::string out = "Usage: " + std::string(table.program) + " [options]\n";
  out += table.intro;
  const size_t column = static_cast<size_t>(table.helpColumn);
  for (const OptionRow& row : table.rows) {
    if (row.name.empty()) {
      out += row.help;
      out.push_back('\n');
      continue;
    }
    std::string label = "  " + std::string(row.name);
    if (!row.argument.empty()) label += " " + std::string(row.argument);
    // Pads up to the help column, with at least one space. With column 23, a label of 19
    // characters gets 4 spaces; one of 23 or more gets a single space, and its help starts further
    // right.
    label.append(label.size() + 1 <= column ? column - label.size() : 1, ' ');
    out += label;
    appendWrapped(&out, row.help, label.size(), column, static_cast<size_t>(table.width));
  }
  out += table.outro;
  return out;
}

std::string optionRefusal(std::string_view name, std::string_view value, std::string_view reason) {
  return std::string(name) + " " + quoted(value) + ": " + std::string(reason);
}

std::string optionExcerpt(std::string_view text, size_t limit) {
  std::string shown;
  for (char c : text.substr(0, limit)) {
    const auto u = static_cast<unsigned char>(c);
    shown.push_back(u >= 0x20 && u < 0x7f ? c : '?');
  }
  if (text.size() > limit) shown += "...";
  return shown;
}

std::string rangeText(double low, double high) {
  // Whole numbers in full (1048576, not 1.04858e+06).
  auto shown = [](double n) {
    char text[32];
    // The 1e15 bound keeps "%.0f" to 15 digits and a sign, well inside the buffer.
    if (n == std::floor(n) && std::fabs(n) < 1e15) {
      std::snprintf(text, sizeof text, "%.0f", n);
    } else {
      std::snprintf(text, sizeof text, "%g", n);
    }
    return std::string(text);
  };
  return shown(low) + " to " + shown(high);
}

bool parseWholeNumber(std::string_view text, long low, long high, long* out) {
  // from_chars would take a leading minus, so the first character is checked here. The length cap
  // also refuses a small number padded with zeros beyond 20 characters.
  if (text.empty() || text.size() > 20 || text.front() < '0' || text.front() > '9') return false;
  long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Overflow sets ec, and trailing text such as the "x" in "12x" leaves ptr short of the end. *out
  // is written only after these checks.
  if (ec != std::errc() || ptr != end || value < low || value > high) return false;
  *out = value;
  return true;
}

bool parseDecimal(std::string_view text, double low, double high, double* out) {
  // from_chars also accepts "-1", "inf" and "nan"; requiring a digit or a point first keeps them
  // out.
  const bool digitFirst =
      !text.empty() && ((text.front() >= '0' && text.front() <= '9') || text.front() == '.');
  if (!digitFirst || text.size() > 64) return false;
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value) || value < low || value > high)
    return false;
  *out = value;
  return true;
}

std::function<std::string(std::string_view)> wholeNumberIn(int low, int high, int* out) {
  // Captures the pointer, not the target, so *out must outlive the returned function. The bounds
  // are ints, which makes the later cast from long lossless.
  return [=](std::string_view value) -> std::string {
    long n = 0;
    if (!parseWholeNumber(value, low, high, &n)) {
      return "not a whole number from " + rangeText(low, high);
    }
    *out = static_cast<int>(n);
    return "";
  };
}

std::function<std::string(std::string_view)> numberIn(double low, double high, double* out) {
  return [=](std::string_view value) -> std::string {
    if (!parseDecimal(value, low, high, out)) return "not a number from " + rangeText(low, high);
    return "";
  };
}

std::function<std::string(std::string_view)> setFlag(bool* out) {
  return [=](std::string_view) -> std::string {
    *out = true;
    return "";
  };
}

std::function<std::string(std::string_view)> onOffFlag(bool* out) {
  return [=](std::string_view value) -> std::string {
    if (value != "0" && value != "1") return "not 0 or 1";
    *out = value == "1";
    return "";
  };
}
