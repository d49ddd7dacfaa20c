// tozzimar: runs the presentation in the working directory. No command line.
#include "app/startup.h"

int main() {
  return runPresentation();
}
