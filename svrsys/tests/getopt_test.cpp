#include "svrsys/getopt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the parser over the words and returns each letter with its argument.
struct Step {
  int letter;
  std::string argument;  // "(null)" when optarg is null
};

std::vector<Step> parse(std::vector<std::string> words, const char* options, std::string* output = nullptr) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  vak::getopt_reset();
  std::vector<Step> steps;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 10; ++i) {
    const int c = vak::getopt(static_cast<int>(words.size()), argv.data(), options);
    steps.push_back({c, vak::optarg ? vak::optarg : "(null)"});
    if (c == -1 || c == '?') break;
  }
  const std::string printed = testing::internal::GetCapturedStdout();
  if (output) *output = printed;
  return steps;
}

}  // namespace

TEST(Getopt, ArgumentIsAlwaysTheNextWord) {
  struct Case {
    std::vector<std::string> words;
    const char* options;
    std::vector<Step> expected;
  } cases[] = {
      // A word after an option without argument is passed over.
      {{"prog", "-a", "x", "-b", "y"}, "ab:", {{'a', "(null)"}, {'b', "y"}, {-1, "(null)"}}},
      // A negative number is an argument, not an option.
      {{"prog", "-n", "-5"}, "n:", {{'n', "-5"}, {-1, "(null)"}}},
      // A dash and a letter is handed out as the argument and read as an option as well.
      {{"prog", "-o", "-p"}, "o:p", {{'o', "-p"}, {'p', "(null)"}, {-1, "(null)"}}},
      {{"prog"}, "ab", {{-1, "(null)"}}},
      // "--help" reads as -h where -h is a letter without argument.
      {{"prog", "--help", "-a"}, "ah", {{'h', "(null)"}, {'a', "(null)"}, {-1, "(null)"}}},
  };
  for (const auto& c : cases) {
    const auto steps = parse(c.words, c.options);
    ASSERT_EQ(steps.size(), c.expected.size()) << c.options;
    for (size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i].letter, c.expected[i].letter) << c.options << " step " << i;
      if (steps[i].letter != -1) {
        EXPECT_EQ(steps[i].argument, c.expected[i].argument) << c.options << " step " << i;
      }
    }
  }
}

TEST(Getopt, ErrorsPrintAndReturnQuestionMark) {
  struct Case {
    std::vector<std::string> words;
    const char* options;
    std::string message;
  } cases[] = {
      {{"prog", "x"}, "ab", "illegal option -- x \n\n"},
      {{"prog", "-z"}, "ab", "illegal option -- z \n\n"},
      {{"prog", "-b"}, "b:", "prog:option requires an argument -- b \n"},
      {{"prog", "-:"}, "a:", "illegal option -- : \n\n"},
      {{"prog", "-ab"}, "ab", "illegal option -- -ab \n\n"},
      {{"prog", "-"}, "ab", "illegal option -- - \n\n"},
      {{"prog", "--help"}, "ab", "illegal option -- - \n\n"},
      {{"prog", "--help"}, "h:", "illegal option -- - \n\n"},
      {{"prog", "--helper"}, "h", "illegal option -- - \n\n"},
  };
  for (const auto& c : cases) {
    std::string printed;
    const auto steps = parse(c.words, c.options, &printed);
    EXPECT_EQ(steps.back().letter, '?') << c.words[1];
    EXPECT_EQ(printed, c.message) << c.words[1];
  }
}
