#include "app/option_table.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

const OptionRow* findRow(const OptionTable& table, std::string_view name) {
  for (const OptionRow& row : table.rows) {
    if (!row.name.empty() && row.name == name) return &row;
  }
  return nullptr;
}

std::string quoted(std::string_view text) {
  return "'" + optionExcerpt(text) + "'";
}

void appendIndented(std::string* out, std::string_view help, int column) {
  size_t begin = 0;
  for (bool first = true;; first = false) {
    const size_t end = help.find('\n', begin);
    if (!first) out->append(static_cast<size_t>(column), ' ');
    out->append(help.substr(begin, end == std::string_view::npos ? end : end - begin));
    out->push_back('\n');
    if (end == std::string_view::npos) return;
    begin = end + 1;
  }
}

}  // namespace

OptionParse parseOptionTable(const OptionTable& table, int argc, const char* const* argv,
                             std::string* error) {
  // --help wins over any bad argument before or after it.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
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
      if (inlineValue) return bad(shownName + " takes no value");
    } else if (!inlineValue) {
      if (i + 1 >= argc) return bad(shownName + " needs a value");
      value = argv[++i];
    }
    if (row->apply) {
      const std::string reason = row->apply(value);
      if (!reason.empty()) {
        return bad(row->argument.empty() ? shownName + ": " + reason
                                         : shownName + " " + quoted(value) + ": " + reason);
      }
    }
  }
  return OptionParse::Run;
}

std::string usageOf(const OptionTable& table) {
  std::string out = "Usage: " + std::string(table.program) + " [options]\n";
  out += table.intro;
  for (const OptionRow& row : table.rows) {
    if (row.name.empty()) {
      out += row.help;
      out.push_back('\n');
      continue;
    }
    std::string label = "  " + std::string(row.name);
    if (!row.argument.empty()) label += " " + std::string(row.argument);
    const size_t column = static_cast<size_t>(table.helpColumn);
    label.append(label.size() + 1 <= column ? column - label.size() : 1, ' ');
    out += label;
    appendIndented(&out, row.help, table.helpColumn);
  }
  out += table.outro;
  return out;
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

bool parseWholeNumber(std::string_view text, long low, long high, long* out) {
  if (text.empty() || text.size() > 20 || text.front() < '0' || text.front() > '9') return false;
  long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value < low || value > high) return false;
  *out = value;
  return true;
}

std::function<std::string(std::string_view)> wholeNumberIn(int low, int high, int* out) {
  return [=](std::string_view value) -> std::string {
    long n = 0;
    if (!parseWholeNumber(value, low, high, &n)) {
      return "not a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    }
    *out = static_cast<int>(n);
    return "";
  };
}

std::function<std::string(std::string_view)> numberIn(double low, double high, double* out) {
  return [=](std::string_view value) -> std::string {
    double n = 0.0;
    const char* end = value.data() + value.size();
    const bool digitFirst =
        !value.empty() && ((value.front() >= '0' && value.front() <= '9') || value.front() == '.');
    const auto [ptr, ec] = std::from_chars(value.data(), end, n);
    if (!digitFirst || value.size() > 64 || ec != std::errc() || ptr != end || !std::isfinite(n) ||
        n < low || n > high) {
      char range[64];
      std::snprintf(range, sizeof range, "%g to %g", low, high);
      return std::string("not a number from ") + range;
    }
    *out = n;
    return "";
  };
}

std::function<std::string(std::string_view)> setFlag(bool* out) {
  return [=](std::string_view) -> std::string {
    *out = true;
    return "";
  };
}
