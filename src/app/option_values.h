// The values of the options both programs take (the live program and the
// headless renderer), read by one rule each, so that a value one accepts the
// other accepts too.
//
// Each parser reads the whole text and returns an empty string when it is a
// value, with the value in `out`; otherwise one short reason, which the
// caller puts after the option and its value ("--size '640X480': not a size
// WxH, such as 1920x1080"), leaving `out` alone.
//   parseSize: "WxH", two runs of decimal digits and a lower-case x between,
//     nothing else (no sign, space or upper-case X); both even and within the
//     caller's limits.
//   parseThreads: a whole decimal number from 1 to `most`.
//   parseDevice: "software" or "gl".
//
// The rows of those options, one function each, that both programs' option
// tables take: the name, the argument, the rule and the range in the help
// come from here, the rest of the help (what the option means to that
// program, its default) from the program.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/option_table.h"

struct SizeValue {
  int width = 0;
  int height = 0;
};

struct SizeLimits {
  int minWidth;
  int minHeight;
  int maxWidth;
  int maxHeight;
};

enum class DeviceName { Software, Gl };

std::string parseSize(std::string_view text, const SizeLimits& limits, SizeValue* out);
std::string parseThreads(std::string_view text, int most, int* out);
std::string parseDevice(std::string_view text, DeviceName* out);

// "even, 64x48 to 7680x4320": the sizes `limits` lets through.
std::string sizeRangeText(const SizeLimits& limits);

// --size WxH: the help is `before`, the range, `after`.
OptionRow sizeRow(const SizeLimits& limits, std::string_view before, std::string_view after,
                  std::function<void(SizeValue)> take);
// --threads N: "rasterizing threads, 1 to MOST (default: DEFAULTS)".
OptionRow threadsRow(int most, std::string_view defaults, int* out);
// --device software|gl.
OptionRow deviceRow(std::string help, std::function<void(DeviceName)> take);
// --verbose, an on-off flag (--verbose=0, --verbose=1).
OptionRow verboseRow(std::string help, bool* out);
// --help: the row that lists it (the table's parser ends on it by itself).
OptionRow helpRow();
