// The option table: one table gives the parser and the usage text, with the
// same rules for every program (values inline or next, flags without
// values, one line per refusal, --help wherever it stands).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/option_table.h"
#include "support/case_name.h"

namespace {

// Runs one small demo table through parseOptionTable and usageOf and compares stored values, parse
// results, refusal lines and usage text exactly. tableFor ties the rows to a Chosen, parse runs an
// argument list on that table, and the test then reads the Chosen or the error text. The rows
// write through raw pointers, so the Chosen has to outlive its table. An option that is not given
// leaves its default here untouched. The wrapping test builds its own narrow table, and the last
// test calls the text helpers directly.
struct Chosen {
  int threads = 0;
  double fps = 60.0;
  bool verbose = false;
  bool color = true;
  std::string device;
};

// The row with an empty name is a heading and has no handler. The closing true on --color lets it
// stand alone or take an inline value, and 22 is the column where help text starts.
OptionTable tableFor(Chosen* chosen) {
  return OptionTable{
      "demo",
      "Does a thing.\n\n",
      {
          {"", "", "Options:", nullptr},
          {"--threads", "N", "threads, 1 to 64", wholeNumberIn(1, 64, &chosen->threads)},
          {"--fps", "N", "frames per second,\n1 to 240", numberIn(1.0, 240.0, &chosen->fps)},
          {"--device", "software|gl", "the device",
           [chosen](std::string_view v) -> std::string {
             // A handler answers with an empty string to accept, or with the reason that ends the
             // refusal line. Checking before assigning keeps a refused value out of device.
             if (v != "software" && v != "gl") return "not software or gl";
             chosen->device = v;
             return "";
           }},
          {"--verbose", "", "say more", setFlag(&chosen->verbose)},
          {"--color", "", "colours on or off", onOffFlag(&chosen->color), true},
      },
      "The end.\n",
      22};
}

// The list is taken by value because the program name is inserted at its front, as in a real argv;
// the caller's list stays as it was.
OptionParse parse(std::vector<const char*> args, Chosen* chosen, std::string* error) {
  args.insert(args.begin(), "demo");
  return parseOptionTable(tableFor(chosen), static_cast<int>(args.size()), args.data(), error);
}

TEST(OptionTable, TakesValuesInlineOrNext) {
  Chosen chosen;
  std::string error;
  ASSERT_EQ(
      parse({"--threads", "8", "--fps=29.97", "--device", "gl", "--verbose"}, &chosen, &error),
      OptionParse::Run)
      << error;
  EXPECT_EQ(chosen.threads, 8);
  EXPECT_DOUBLE_EQ(chosen.fps, 29.97);
  EXPECT_EQ(chosen.device, "gl");
  EXPECT_TRUE(chosen.verbose);
}

struct BadCase {
  const char* name;
  std::vector<const char*> args;
  const char* line;  // the whole error line
};

class OptionTableRefusal : public testing::TestWithParam<BadCase> {};

TEST_P(OptionTableRefusal, NamesTheArgumentInOneLine) {
  Chosen chosen;
  std::string error;
  ASSERT_EQ(parse(GetParam().args, &chosen, &error), OptionParse::Bad);
  EXPECT_EQ(error, GetParam().line);
}

// "--threads=" counts as a value that is empty, so it fails the range check instead of reporting a
// missing value. "--color" never takes the next argument, which leaves "0" as a stray. In echoed
// values the escape byte becomes '?', and a long value is cut and ends in "...".
INSTANTIATE_TEST_SUITE_P(
    OptionTable, OptionTableRefusal,
    testing::Values(
        BadCase{"Unknown", {"--fullscreen"}, "unknown option '--fullscreen'"},
        BadCase{"UnknownWithValue", {"--fullscreen=1"}, "unknown option '--fullscreen'"},
        BadCase{"Stray", {"content"}, "unexpected argument 'content'"},
        BadCase{"Missing", {"--threads"}, "--threads needs a value"},
        BadCase{"Empty", {"--threads="}, "--threads '': not a whole number from 1 to 64"},
        BadCase{"Signed", {"--threads", "+8"}, "--threads '+8': not a whole number from 1 to 64"},
        BadCase{"Spaced", {"--threads", " 8"}, "--threads ' 8': not a whole number from 1 to 64"},
        BadCase{
            "OutOfRange", {"--threads", "65"}, "--threads '65': not a whole number from 1 to 64"},
        BadCase{"Overflowing",
                {"--threads", "99999999999999999999"},
                "--threads '99999999999999999999': not a whole number from 1 to 64"},
        BadCase{"NotFinite", {"--fps", "inf"}, "--fps 'inf': not a number from 1 to 240"},
        BadCase{"Exponent", {"--fps", "1e9"}, "--fps '1e9': not a number from 1 to 240"},
        BadCase{"Choice", {"--device", "vulkan"}, "--device 'vulkan': not software or gl"},
        BadCase{"FlagWithValue", {"--verbose=1"}, "--verbose takes no value"},
        BadCase{"OnOffNotZeroOrOne", {"--color=yes"}, "--color 'yes': not 0 or 1"},
        BadCase{"OnOffEmpty", {"--color="}, "--color '': not 0 or 1"},
        BadCase{"OnOffTakesNoNextArgument", {"--color", "0"}, "unexpected argument '0'"},
        BadCase{"Unprintable", {"--device", "a\x1b[2Jb"}, "--device 'a?[2Jb': not software or gl"},
        BadCase{"LongValueCut",
                {"--device", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
                "--device 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...': not software or gl"}),
    CaseName());

// An on-off flag alone or "=1" is on, "=0" off; the last one given counts.
TEST(OptionTable, OnOffFlagsTakeOneOrZero) {
  const struct {
    std::vector<const char*> args;
    bool color;
  } cases[] = {
      {{}, true},
      {{"--color=0"}, false},
      {{"--color=0", "--color"}, true},
      {{"--color=1", "--color=0"}, false},
  };
  // A new Chosen for each case keeps an earlier "=0" from leaking into the next; with no arguments
  // the result is the default, true.
  for (const auto& c : cases) {
    Chosen chosen;
    std::string error;
    ASSERT_EQ(parse(c.args, &chosen, &error), OptionParse::Run) << error;
    EXPECT_EQ(chosen.color, c.color) << c.args.size();
  }
}

// In the second call 0 is outside 1 to 64 and comes before -h, yet the result is Help, so a
// refusal must not hide a later help flag.
TEST(OptionTable, HelpWinsWhereverItStands) {
  Chosen chosen;
  std::string error;
  EXPECT_EQ(parse({"--help"}, &chosen, &error), OptionParse::Help);
  EXPECT_EQ(parse({"--threads", "0", "-h"}, &chosen, &error), OptionParse::Help);
}

// "  --threads N" is 13 characters and gets 9 spaces to reach column 22. "  --device software|gl"
// already fills 22, so one space follows and its help starts a column late.
TEST(OptionTable, UsageListsEveryOptionOnceInItsColumn) {
  Chosen chosen;
  EXPECT_EQ(usageOf(tableFor(&chosen)),
            "Usage: demo [options]\n"
            "Does a thing.\n"
            "\n"
            "Options:\n"
            "  --threads N         threads, 1 to 64\n"
            "  --fps N             frames per second,\n"
            "                      1 to 240\n"
            "  --device software|gl the device\n"
            "  --verbose           say more\n"
            "  --color             colours on or off\n"
            "The end.\n");
}

// Help is running text wrapped at the table's width; a word longer than a
// line stands alone, a '\n' starts a new line, and a label past the help's
// column pushes only its first line on.
TEST(OptionTable, UsageWrapsTheHelpAtTheWidth) {
  // Help starts at column 10 and lines end by 30. "  --size WxH the frame size," is 28 characters,
  // and " even," would make 34, so it wraps. The handlers are null because this table is only
  // printed.
  OptionTable table{"demo", "", {}, "", 10, 30};
  table.rows = {
      {"--size", "WxH", "the frame size, even, 16x16 to 7680x4320 (default 640x480)", nullptr},
      {"--long-name", "VALUE", "one two", nullptr},
      {"--word", "", "a supercalifragilistic word\nnext", nullptr},
  };
  EXPECT_EQ(usageOf(table),
            "Usage: demo [options]\n"
            "  --size WxH the frame size,\n"
            "          even, 16x16 to\n"
            "          7680x4320 (default\n"
            "          640x480)\n"
            "  --long-name VALUE one two\n"
            "  --word  a\n"
            "          supercalifragilistic\n"
            "          word\n"
            "          next\n");
}

// Bounds print in plain digits: 1048576 gets no exponent and 240 no decimals, even beside 0.5.
TEST(OptionTable, RangesAndRefusalsReadTheSame) {
  EXPECT_EQ(rangeText(1, 1048576), "1 to 1048576");
  EXPECT_EQ(rangeText(0.5, 240), "0.5 to 240");
  EXPECT_EQ(optionRefusal("--crf", "5\x01", "not a whole number from 0 to 51"),
            "--crf '5?': not a whole number from 0 to 51");
}

}  // namespace
