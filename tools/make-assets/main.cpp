// make-assets: writes the default content (the module and the 30 pictures)
// into a directory. See content.h; usage below.
#include <cstdio>
#include <cstring>
#include <string>

#include "content.h"

namespace {

// Turns the command line into one writeContent call and its result into an exit status: 0 for
// success or help, 1 when writing fails, 2 for a bad command line. Arguments are parsed to the end
// before writing starts, so a usage error creates nothing. Errors and progress go to stderr, the
// help text to stdout.
const char* kUsage =
    "usage: make-assets [--fast] [--quiet] DIR\n"
    "\n"
    "Writes the presentation's default content into DIR (created if needed):\n"
    "the module qvx-zolf.xm and the 30 BMP pictures. The same bytes on every run.\n"
    "\n"
    "  --fast   write the module at the highest tempo (same orders, rows and\n"
    "           sync positions, all passed in under 20 seconds), for tests\n"
    "  --quiet  no progress lines (the build runs two of these side by side)\n"
    "  --help   show this text\n";

int usageError(const std::string& message) {
  std::fprintf(stderr, "make-assets: %s (try --help)\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool fast = false;
  bool quiet = false;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes effect when reached, so an earlier bad argument wins: "--bogus --help" ends with
    // status 2.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--fast") {
      fast = true;
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return usageError("unknown option " + arg);
    } else if (!dir.empty()) {
      return usageError("more than one directory given");
    } else {
      dir = arg;
    }
  }
  // An empty argument also ends up here, since it leaves dir empty.
  if (dir.empty()) {
    return usageError("no output directory given");
  }
  std::string error;
  bool ok = writeContent(
      dir, fast,
      [quiet](int index, int count, const std::string& name) {
        // The index is printed plus one: index 0 of 31 shows as [ 1/31].
        if (!quiet)
          std::fprintf(stderr, "make-assets: [%2d/%d] %s\n", index + 1, count, name.c_str());
      },
      &error);
  if (!ok) {
    std::fprintf(stderr, "make-assets: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
