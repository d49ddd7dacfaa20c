/*
 * Reads the size, thread count and device name from option text, and builds the table rows that
 * use those readers. A row's apply runs the parser and passes its reason back unchanged, empty
 * meaning accepted. The size and device rows hand the value to a callback, while the threads and
 * verbose rows write through a pointer that must stay valid as long as the row can be applied.
 */
#include "app/option_values.h"

#include <algorithm>
#include <charconv>

namespace {

// Decimal digits only, at most nine (no overflow), as a number.
bool digits(std::string_view text, int* out) {
  // Nine digits reach at most 999999999, which fits a 32-bit int, so the conversion result needs
  // no check. Leading zeros count towards the nine.
  if (text.empty() || text.size() > 9 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  std::from_chars(text.data(), text.data() + text.size(), *out);
  return true;
}

}  // namespace

std::string parseSize(std::string_view text, const SizeLimits& limits, SizeValue* out) {
  // Splits at the first x. In "640x480x2" the height text becomes "480x2", which digits refuses.
  const size_t x = text.find('x');
  int width = 0, height = 0;
  if (x == std::string_view::npos || !digits(text.substr(0, x), &width) ||
      !digits(text.substr(x + 1), &height))
    return "not a size WxH, such as 1920x1080";
  // The limits are checked before evenness, so with a minimum of 64x48, "63x48" is answered with
  // the range and "65x48" with the even rule.
  if (width < limits.minWidth || height < limits.minHeight || width > limits.maxWidth ||
      height > limits.maxHeight)
    return "not from " + std::to_string(limits.minWidth) + "x" + std::to_string(limits.minHeight) +
           " to " + std::to_string(limits.maxWidth) + "x" + std::to_string(limits.maxHeight);
  if (width % 2 != 0 || height % 2 != 0) return "width and height must be even";
  *out = {width, height};
  return "";
}

std::string parseThreads(std::string_view text, int most, int* out) {
  int n = 0;
  // Zero passes digits, so the lower bound is needed to refuse it.
  if (!digits(text, &n) || n < 1 || n > most)
    return "not a whole number from 1 to " + std::to_string(most);
  *out = n;
  return "";
}

std::string parseDevice(std::string_view text, DeviceName* out) {
  if (text == "software") {
    *out = DeviceName::Software;
  } else if (text == "gl") {
    *out = DeviceName::Gl;
  } else {
    return "not software or gl";
  }
  return "";
}

std::string sizeRangeText(const SizeLimits& limits) {
  return "even, " + std::to_string(limits.minWidth) + "x" + std::to_string(limits.minHeight) +
         " to " + std::to_string(limits.maxWidth) + "x" + std::to_string(limits.maxHeight);
}

OptionRow sizeRow(const SizeLimits& limits, std::string_view before, std::string_view after,
                  std::function<void(SizeValue)> take) {
  // The limits are captured by value because the row may outlive the caller's reference. `take`
  // runs only for an accepted size, so it needs no checks of its own.
  return {"--size", "WxH", std::string(before) + sizeRangeText(limits) + std::string(after),
          [limits, take = std::move(take)](std::string_view value) {
            SizeValue size;
            std::string why = parseSize(value, limits, &size);
            if (why.empty()) take(size);
            return why;
          }};
}

OptionRow threadsRow(int most, std::string_view defaults, int* out) {
  return {"--threads", "N",
          "rasterizing threads, 1 to " + std::to_string(most) +
              " (default: " + std::string(defaults) + ")",
          [most, out](std::string_view value) { return parseThreads(value, most, out); }};
}

OptionRow deviceRow(std::string help, std::function<void(DeviceName)> take) {
  return {"--device", "software|gl", std::move(help),
          [take = std::move(take)](std::string_view value) {
            DeviceName device = DeviceName::Software;
            std::string why = parseDevice(value, &device);
            if (why.empty()) take(device);
            return why;
          }};
}

OptionRow verboseRow(std::string help, bool* out) {
  // The final true is onOff: the parser then passes "1" for the bare flag, which onOffFlag
  // requires, since it refuses an empty value.
  return {"--verbose", "", std::move(help), onOffFlag(out), true};
}

OptionRow helpRow() {
  // No apply is needed: the parser returns Help in its first pass, before it looks up any row.
  return {"--help", "", "this text", nullptr};
}
