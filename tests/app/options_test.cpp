// The command line: what each option sets, and every bad value refused with
// one line that names it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.h"

namespace {

// Feeds argument lists to parseOptions and checks the result, the options set and the error line.
// Both tables work the same way: each entry becomes its own test, named by its first field; a good
// entry brings a function that inspects the options, a bad one the text its error must contain.
// This helper takes the arguments without the program name and puts it in front, since parsing is
// handed a whole argv; its list is a copy, so the entry in the table stays unchanged.
ParseResult parse(std::vector<const char*> args, Options* options, std::string* error) {
  args.insert(args.begin(), "tozzimar");
  // No null pointer follows the last argument, as one would in main, so the count is the only
  // bound. The case with a bare --size runs up to it.
  return parseOptions(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(Options, NoArgumentsKeepTheDefaults) {
  Options options;
  std::string error;
  ASSERT_EQ(parse({}, &options, &error), ParseResult::Run);
  EXPECT_FALSE(options.window);
  EXPECT_EQ(options.width, 0);
  EXPECT_EQ(options.height, 0);
  // Width 0 alone does not tell the default from --size native: both leave 0, and nativeFixed
  // makes the difference.
  EXPECT_FALSE(options.nativeFixed);
  EXPECT_EQ(options.threads, 0);
  EXPECT_EQ(options.device, DeviceChoice::Auto);
  EXPECT_EQ(options.msaa, 4);
  EXPECT_FALSE(options.msaaChosen);  // the policy may turn it off and on
  EXPECT_FALSE(options.verbose);
}

// The name becomes part of the test's name, so it must be unique in its table and hold only
// letters, digits or underscores. A lambda converts to the check pointer only if it has no
// captures.
struct GoodCase {
  const char* name;
  std::vector<const char*> args;
  void (*check)(const Options&);
};

class GoodOptionsTest : public testing::TestWithParam<GoodCase> {};

TEST_P(GoodOptionsTest, Sets) {
  Options options;
  std::string error;
  ASSERT_EQ(parse(GetParam().args, &options, &error), ParseResult::Run) << error;
  GetParam().check(options);
}

INSTANTIATE_TEST_SUITE_P(
    Options, GoodOptionsTest,
    testing::Values(
        GoodCase{"Window", {"--window"}, [](const Options& o) { EXPECT_TRUE(o.window); }},
        GoodCase{"SizeAsNextArgument",
                 {"--size", "1440x1080"},
                 [](const Options& o) {
                   EXPECT_EQ(o.width, 1440);
                   EXPECT_EQ(o.height, 1080);
                   EXPECT_FALSE(o.nativeFixed);
                 }},
        GoodCase{"SizeAfterEquals",
                 {"--size=800x600"},
                 [](const Options& o) {
                   EXPECT_EQ(o.width, 800);
                   EXPECT_EQ(o.height, 600);
                 }},
        GoodCase{"SizeAtTheLimits",
                 {"--size", "64x4320"},
                 [](const Options& o) {
                   // A narrow width with a great height is taken: the sides are held to limits but
                   // not to a ratio between them.
                   EXPECT_EQ(o.width, 64);
                   EXPECT_EQ(o.height, 4320);
                 }},
        GoodCase{"NativeHoldsTheDisplaySize",
                 {"--size", "640x480", "--size", "native"},
                 [](const Options& o) {
                   // The later --size replaces the earlier one: native takes the width back from
                   // 640 to 0 and sets nativeFixed.
                   EXPECT_EQ(o.width, 0);
                   EXPECT_TRUE(o.nativeFixed);
                 }},
        GoodCase{"Threads", {"--threads", "3"}, [](const Options& o) { EXPECT_EQ(o.threads, 3); }},
        GoodCase{"DeviceSoftware",
                 {"--device", "software"},
                 [](const Options& o) { EXPECT_EQ(o.device, DeviceChoice::Software); }},
        GoodCase{"DeviceGl",
                 {"--device=gl"},
                 [](const Options& o) { EXPECT_EQ(o.device, DeviceChoice::Gl); }},
        GoodCase{"VerboseOne", {"--verbose=1"}, [](const Options& o) { EXPECT_TRUE(o.verbose); }},
        GoodCase{"VerboseZeroLast",
                 {"--verbose", "--verbose=0"},
                 [](const Options& o) { EXPECT_FALSE(o.verbose); }},
        GoodCase{"MsaaOff",
                 {"--msaa", "0"},
                 [](const Options& o) {
                   EXPECT_EQ(o.msaa, 0);
                   EXPECT_TRUE(o.msaaChosen);
                 }},
        GoodCase{"MsaaFourHeld",
                 {"--msaa", "4"},
                 [](const Options& o) {
                   // 4 is also the default, so only msaaChosen shows that the option was given.
                   EXPECT_EQ(o.msaa, 4);
                   EXPECT_TRUE(o.msaaChosen);
                 }},
        GoodCase{"MsaaSixteen", {"--msaa", "16"}, [](const Options& o) { EXPECT_EQ(o.msaa, 16); }},
        GoodCase{"AllTogether",
                 {"--window", "--verbose", "--threads=8", "--size", "960x720", "--msaa", "2"},
                 [](const Options& o) {
                   EXPECT_TRUE(o.window);
                   EXPECT_TRUE(o.verbose);
                   EXPECT_EQ(o.threads, 8);
                   EXPECT_EQ(o.width, 960);
                   EXPECT_EQ(o.msaa, 2);
                 }}),
    [](const testing::TestParamInfo<GoodCase>& info) { return info.param.name; });

// Has the shape of the good table, but with a text to find in place of a function. Most of these
// texts are the refused value in its quotes, which ties the error to the argument given.
struct BadCase {
  const char* name;
  std::vector<const char*> args;
  const char* named;  // the error line contains this
};

class BadOptionsTest : public testing::TestWithParam<BadCase> {};

TEST_P(BadOptionsTest, RefusedWithOneLine) {
  Options options;
  std::string error;
  ASSERT_EQ(parse(GetParam().args, &options, &error), ParseResult::Bad);
  EXPECT_NE(error.find(GetParam().named), std::string::npos) << error;
  // There is no newline anywhere, not even at the end, so whoever prints the error has to end the
  // line.
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

// A bare --size lacks a value, while --threads= has an empty one and is refused as such. 7680x4321
// must be answered with the limit, 7680x4320, not just with the value.
INSTANTIATE_TEST_SUITE_P(
    Options, BadOptionsTest,
    testing::Values(BadCase{"UnknownOption", {"--fullscreen"}, "'--fullscreen'"},
                    BadCase{"StrayArgument", {"content"}, "'content'"},
                    BadCase{"SizeMissing", {"--size"}, "--size needs a value"},
                    BadCase{"SizeWithoutX", {"--size", "1440"}, "'1440'"},
                    BadCase{"SizeEmptyHeight", {"--size", "1440x"}, "'1440x'"},
                    BadCase{"SizeNegative", {"--size", "-640x480"}, "'-640x480'"},
                    BadCase{"SizeTrailingJunk", {"--size", "640x480p"}, "'640x480p'"},
                    BadCase{"SizeTooSmall", {"--size", "63x48"}, "'63x48'"},
                    BadCase{"SizeAbsurd", {"--size", "100000x100000"}, "'100000x100000'"},
                    BadCase{"SizeBeyondTheDevices", {"--size", "7680x4321"}, "7680x4320"},
                    BadCase{"SizeOverflowing", {"--size", "99999999999x480"}, "99999999999"},
                    BadCase{"ThreadsZero", {"--threads", "0"}, "'0'"},
                    BadCase{"ThreadsTooMany", {"--threads", "65"}, "'65'"},
                    BadCase{"ThreadsNotANumber", {"--threads", "many"}, "'many'"},
                    BadCase{"ThreadsEmpty", {"--threads="}, "''"},
                    BadCase{"DeviceUnknown", {"--device", "vulkan"}, "'vulkan'"},
                    BadCase{"MsaaNotAPowerOfTwo", {"--msaa", "3"}, "'3'"},
                    BadCase{"MsaaTooMany", {"--msaa", "32"}, "'32'"},
                    BadCase{"FlagWithValue", {"--window=yes"}, "--window takes no value"},
                    BadCase{"VerboseNotZeroOrOne", {"--verbose=2"}, "--verbose '2': not 0 or 1"},
                    BadCase{"PointsToTheHelp", {"--msaa", "5"}, "16 (see --help)"}),
    [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

TEST(Options, HelpWinsWhereverItStands) {
  Options options;
  std::string error;
  EXPECT_EQ(parse({"--help"}, &options, &error), ParseResult::Help);
  // The bad size after --help does not turn the result into Bad, and the valid option before it
  // does not turn it into Run.
  EXPECT_EQ(parse({"--window", "--help", "--size", "bad"}, &options, &error), ParseResult::Help);
}

TEST(Options, UsageNamesEveryOption) {
  // Options are looked up together with their argument forms, so a change to how the usage writes
  // a value must be made here too.
  std::string usage = usageText();
  for (const char* option : {"--window", "--size WxH|native", "--threads N", "--device software|gl",
                             "--msaa N", "--verbose", "--help"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
}

}  // namespace
