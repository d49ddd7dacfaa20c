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
#pragma once

#include <string>
#include <string_view>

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
