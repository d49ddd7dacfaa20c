/*
 * Defines the program's own option table and turns the generic parse result into its ParseResult.
 * Both parseOptions and usageText build the table through optionTable, so parsing and help share
 * the same rows. The rows write straight into the Options they were given, so that object must
 * live as long as the table is used for parsing. After a Bad result it may already hold values
 * from the options read before the bad one.
 */
#include "app/options.h"

#include <string_view>

#include "app/option_table.h"
#include "app/option_values.h"

namespace {

constexpr SizeLimits kFrameSizes = {kMinFrameWidth, kMinFrameHeight, kMaxFrameWidth,
                                    kMaxFrameHeight};

// The shared size row, with "native" beside WxH.
OptionRow sizeRowOrNative(Options* options) {
  OptionRow row = sizeRow(
      kFrameSizes, "the size the frame is drawn at (",
      "), scaled to the screen with its 4:3 shape kept; native: the largest 4:3 area of the "
      "display, held (default: that area, with more threads first and then smaller, down to "
      "640x480, while frames cannot keep up with the display, and back when they can)",
      [options](SizeValue size) {
        options->width = size.width;
        options->height = size.height;
        // Cleared so that the last --size wins: "--size native --size 640x480" ends with a fixed
        // 640x480.
        options->nativeFixed = false;
      });
  row.argument = "WxH|native";
  // Wraps the shared rule instead of replacing it: the old apply moves into the capture before the
  // new function is assigned to the row. "native" is tested first because the shared rule would
  // refuse it.
  row.apply = [options, size = std::move(row.apply)](std::string_view value) -> std::string {
    if (value == "native") {
      options->width = options->height = 0;
      options->nativeFixed = true;
      return "";
    }
    const std::string why = size(value);
    // Extends the shared reason, giving for example "not a size WxH, such as 1920x1080, or
    // native".
    return why.empty() ? why : why + ", or native";
  };
  return row;
}

std::string parseMsaa(std::string_view value, int* out) {
  long samples = 0;
  // Clearing the lowest set bit leaves zero only for 0 and powers of two: 8 & 7 is 0, while 12 &
  // 11 is 8 and is refused.
  if (!parseWholeNumber(value, 0, kMaxMsaa, &samples) || (samples & (samples - 1)) != 0)
    return "expected 0, 1, 2, 4, 8 or 16";
  *out = static_cast<int>(samples);
  return "";
}

OptionTable optionTable(Options* o) {
  return {"tozzimar",
          "Runs the presentation with the content (qvx-zolf.xm and its pictures) in the\n"
          "working directory (scripts/run: the directory given to it, else the content\n"
          "the build generates); it ends by itself at the last scene change or when the\n"
          "music is over, or on Escape.\n"
          "\n",
          {
              {"--window", "", "a resizable window instead of full screen", setFlag(&o->window)},
              sizeRowOrNative(o),
              threadsRow(kMaxThreads, "chosen for the size, more while frames cannot keep up",
                         &o->threads),
              deviceRow("the software rasterizer, or OpenGL (default: OpenGL when the GPU "
                        "accelerates it, else software)",
                        [o](DeviceName device) {
                          o->device =
                              device == DeviceName::Gl ? DeviceChoice::Gl : DeviceChoice::Software;
                        }),
              {"--msaa", "N",
               "OpenGL samples per pixel: 0, 1, 2, 4, 8 or 16, held (default 4, none while "
               "frames cannot keep up, before the size steps down, and back when they can)",
               [o](std::string_view v) {
                 std::string why = parseMsaa(v, &o->msaa);
                 // Any accepted value counts as chosen, even 4, which equals the default. That is
                 // how an explicit "--msaa 4" differs from no option at all.
                 o->msaaChosen = why.empty();
                 return why;
               }},
              verboseRow("say which device and size are used, each change, and each scene's frame "
                         "rates, frame times and cores",
                         &o->verbose),
              helpRow(),
          },
          "\n"
          "Options take their value as --opt VALUE or --opt=VALUE; --verbose=0 and\n"
          "--verbose=1 are --verbose off and on.\n",
          23};
}

}  // namespace

ParseResult parseOptions(int argc, const char* const* argv, Options* options, std::string* error) {
  switch (parseOptionTable(optionTable(options), argc, argv, error)) {
    case OptionParse::Run:
      return ParseResult::Run;
    case OptionParse::Help:
      return ParseResult::Help;
    case OptionParse::Bad:
      break;
  }
  // The parser has already written its line, so this only adds to it: "--threads needs a value
  // (see --help)".
  if (error) *error += " (see --help)";
  return ParseResult::Bad;
}

const char* usageText() {
  // Built on the first call and kept in a static, so the returned pointer stays valid after the
  // function returns.
  static const std::string text = [] {
    // The rows need an Options to point at, but usageOf reads only their text and calls no apply,
    // so a local that dies here is enough.
    Options unused;
    return usageOf(optionTable(&unused));
  }();
  return text.c_str();
}
