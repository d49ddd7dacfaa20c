// Linked into every test program: SDL's dummy video and audio drivers unless
// the caller chose others, so that tests never need a display or a sound card;
// a check that every parameterized case is named (support/case_name.h),
// since a numbered case shows up in a failure only by index and raw bytes;
// and, for the sanitizer build, the leak checker told to ignore what the
// OpenGL driver's own libraries leak (gl_driver.h keeps them mapped so that
// their leaks are named).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct DummyDrivers {
  DummyDrivers() {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
  }
} dummyDrivers;

class NamedCases : public testing::Environment {
 public:
  void SetUp() override {
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
      const testing::TestSuite& suite = *unit.GetTestSuite(s);
      for (int t = 0; t < suite.total_test_count(); ++t) {
        const testing::TestInfo& test = *suite.GetTestInfo(t);
        if (test.value_param() == nullptr) continue;
        const std::string name = test.name();
        const std::string last = name.substr(name.rfind('/') + 1);
        if (!last.empty() && last.find_first_not_of("0123456789") == std::string::npos) {
          ADD_FAILURE() << suite.name() << "." << name
                        << " is numbered: give its INSTANTIATE_TEST_SUITE_P a name generator";
        }
      }
    }
  }
};

testing::Environment* const namedCases = testing::AddGlobalTestEnvironment(new NamedCases);

}  // namespace

extern "C" const char* __lsan_default_suppressions() {
  return "leak:_dri.so\n"
         "leak:libLLVM\n"
         "leak:libEGL_mesa\n"
         "leak:libgallium\n"
         "leak:libglapi\n";
}
