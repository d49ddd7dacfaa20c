#include "app/options.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include "app/option_values.h"

namespace {

// A whole decimal number in [low, high]; nothing else around it.
bool parseNumber(std::string_view text, int low, int high, int* out) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty() || value < low || value > high) return false;
  *out = value;
  return true;
}

// "native" or a size by the rule both programs share; an empty reason when
// it is one.
std::string parseFrameSize(std::string_view text, Options* options) {
  if (text == "native") {
    options->width = options->height = 0;
    options->nativeFixed = true;
    return "";
  }
  SizeValue size;
  const std::string why =
      parseSize(text, {kMinFrameWidth, kMinFrameHeight, kMaxFrameWidth, kMaxFrameHeight}, &size);
  if (!why.empty()) return why + ", or native";
  options->width = size.width;
  options->height = size.height;
  options->nativeFixed = false;
  return "";
}

bool isPowerOfTwo(int n) {
  return n > 0 && (n & (n - 1)) == 0;
}

}  // namespace

ParseResult parseOptions(int argc, const char* const* argv, Options* options, std::string* error) {
  auto bad = [&](const std::string& line) {
    if (error) *error = line;
    return ParseResult::Bad;
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view name = arg;
    std::string_view value;
    bool hasValue = false;
    if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    const bool takesValue =
        name == "--size" || name == "--threads" || name == "--device" || name == "--msaa";
    if (takesValue && !hasValue) {
      if (i + 1 >= argc) return bad(std::string(name) + " needs a value (see --help)");
      value = argv[++i];
    } else if (!takesValue && hasValue) {
      return bad(std::string(name) + " takes no value");
    }
    const std::string quoted = "'" + std::string(value) + "'";
    if (name == "--help" || name == "-h") {
      return ParseResult::Help;
    } else if (name == "--window") {
      options->window = true;
    } else if (name == "--verbose") {
      options->verbose = true;
    } else if (name == "--size") {
      if (std::string why = parseFrameSize(value, options); !why.empty())
        return bad("--size " + quoted + ": " + why);
    } else if (name == "--threads") {
      if (std::string why = parseThreads(value, kMaxThreads, &options->threads); !why.empty())
        return bad("--threads " + quoted + ": " + why);
    } else if (name == "--device") {
      DeviceName device = DeviceName::Software;
      if (std::string why = parseDevice(value, &device); !why.empty())
        return bad("--device " + quoted + ": " + why);
      options->device = device == DeviceName::Gl ? DeviceChoice::Gl : DeviceChoice::Software;
    } else if (name == "--msaa") {
      int samples = 0;
      if (!parseNumber(value, 0, kMaxMsaa, &samples) || (samples > 1 && !isPowerOfTwo(samples)))
        return bad("--msaa " + quoted + ": expected 0, 1, 2, 4, 8 or 16");
      options->msaa = samples;
      options->msaaChosen = true;
    } else {
      return bad("unknown argument '" + std::string(arg) + "' (see --help)");
    }
  }
  return ParseResult::Run;
}

const char* usageText() {
  return "Usage: tozzimar [options]\n"
         "Runs the presentation with the content (qvx-zolf.xm and its pictures) in the\n"
         "working directory (scripts/run: the directory given to it, else the content\n"
         "the build generates); it ends by itself at the last scene change or when the\n"
         "music is over, or on Escape.\n"
         "\n"
         "  --window             a resizable window instead of full screen\n"
         "  --size WxH|native    the size the frame is drawn at (even, 64x48 to\n"
         "                       7680x4320), scaled to the screen with its 4:3 shape\n"
         "                       kept; native: the largest 4:3 area of the display,\n"
         "                       held (default: that area, with more threads first and\n"
         "                       then smaller, down to 640x480, while frames cannot keep\n"
         "                       up with the display, and back when they can)\n"
         "  --threads N          rasterizer threads, 1 to 64 (default: chosen for the\n"
         "                       size, more while frames cannot keep up)\n"
         "  --device software|gl the software rasterizer, or OpenGL (default: OpenGL\n"
         "                       when the GPU accelerates it, else software)\n"
         "  --msaa N             OpenGL samples per pixel: 0, 1, 2, 4, 8 or 16, held\n"
         "                       (default 4, none while frames cannot keep up, before\n"
         "                       the size steps down, and back when they can)\n"
         "  --verbose            say which device and size are used, each change, and\n"
         "                       each scene's frame rates, frame times and cores\n"
         "  --help               this text\n";
}
