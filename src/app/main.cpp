// tozzimar: runs the presentation in the working directory.
#include <cstdio>
#include <string>

#include "app/options.h"
#include "app/startup.h"

// Parses the command line, then prints the usage and returns 0, reports a bad option on stderr and
// returns 2, or runs the presentation and returns its result.
int main(int argc, char** argv) {
  Options options;
  std::string error;
  switch (parseOptions(argc, argv, &options, &error)) {
    case ParseResult::Help:
      std::fputs(usageText(), stdout);
      return 0;
    case ParseResult::Bad:
      std::fprintf(stderr, "tozzimar: %s\n", error.c_str());
      return 2;
    case ParseResult::Run:
      break;
  }
  return runPresentation(options);
}
