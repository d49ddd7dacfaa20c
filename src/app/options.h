// The command line: what a user may choose about how the presentation is
// shown. With no arguments it runs full screen, draws the largest 4:3 area of
// the display (with more threads, or smaller, while frames cannot keep up,
// and back when they can), on the device the
// machine suits best, and ends by itself.
//
// parseOptions reads argv[1..argc); it never prints. Values may follow their
// option as the next argument or after '=' (--size=1280x960). A bad value, an
// unknown option or a missing value gives ParseResult::Bad and one line in
// `error` naming it; --help gives ParseResult::Help (usageText() says what
// to print).
#pragma once

#include <string>

#include "platform/gfx/software_device.h"

enum class DeviceChoice { Auto, Software, Gl };

struct Options {
  bool window = false;
  // 0 x 0: the display's 4:3 area, smaller while it cannot be held.
  int width = 0;
  int height = 0;
  // --size native: the display's 4:3 area, held whatever the frame times.
  bool nativeFixed = false;
  // 0: chosen for the frame size.
  int threads = 0;
  DeviceChoice device = DeviceChoice::Auto;
  // OpenGL samples per pixel; off and on with the frame times unless chosen.
  int msaa = 4;
  bool msaaChosen = false;
  // One line on stderr for the device and size chosen, and one per change.
  bool verbose = false;
};

enum class ParseResult { Run, Help, Bad };

inline constexpr int kMinFrameWidth = 64;
inline constexpr int kMinFrameHeight = 48;
// The largest frame the devices draw.
inline constexpr int kMaxFrameWidth = gfx::kMaxWidth;
inline constexpr int kMaxFrameHeight = gfx::kMaxHeight;
inline constexpr int kMaxThreads = 64;
inline constexpr int kMaxMsaa = 16;

ParseResult parseOptions(int argc, const char* const* argv, Options* options, std::string* error);

const char* usageText();
