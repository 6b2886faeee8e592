/*
 * Feeds argument lists to the parser and compares each field of the result, or the whole error
 * text. Nothing is run: the parser only describes what was asked. One table holds the accepted
 * forms and the other the words that must end in a usage error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/run.h"

namespace quon {
namespace {

Invocation parse(std::vector<std::string_view> args) {
  return parse_arguments(args);
}

TEST(Arguments, OptionsInAnyOrderAndTogether) {
  using Action = Invocation::Action;
  // Options and names may be mixed. In "-qC/bbs" the q is a flag and C takes the rest of the word,
  // so the directory is /bbs. After "--" even "-odd-.zip" is a name, and a lone "-" is a name too.
  // Names are kept only when checking: "7" alone leaves the list empty.
  const struct {
    std::vector<std::string_view> args;
    Action action;
    bool quiet, strict, check;
    std::string directory;
    std::vector<std::string> names;
  } cases[] = {
      {{}, Action::run, false, false, false, "", {}},
      {{"7"}, Action::run, false, false, false, "", {}},  // a node number, ignored
      {{"-q", "--strict", "-C", "/bbs"}, Action::run, true, true, false, "/bbs", {}},
      {{"--strict", "-qC/bbs"}, Action::run, true, true, false, "/bbs", {}},
      {{"--directory=/bbs", "--quiet"}, Action::run, true, false, false, "/bbs", {}},
      {{"--directory", "/bbs"}, Action::run, false, false, false, "/bbs", {}},
      {{"-n", "A.ZIP", "-q", "B.ZIP"}, Action::run, true, false, true, "", {"A.ZIP", "B.ZIP"}},
      {{"--dry-run", "--", "-odd-.zip"}, Action::run, false, false, true, "", {"-odd-.zip"}},
      {{"-", "--check"}, Action::run, false, false, true, "", {"-"}},
      {{"x", "--help", "-V"}, Action::help, false, false, false, "", {}},
      {{"-qV"}, Action::version, true, false, false, "", {}},
  };
  for (const auto& c : cases) {
    const Invocation got = parse(c.args);
    // The arguments are printed with each failure, as the cases carry no names.
    const std::string shown = testing::PrintToString(c.args);
    EXPECT_EQ(got.action, c.action) << shown;
    EXPECT_EQ(got.quiet, c.quiet) << shown;
    EXPECT_EQ(got.strict, c.strict) << shown;
    EXPECT_EQ(got.check, c.check) << shown;
    EXPECT_EQ(got.directory, c.directory) << shown;
    EXPECT_EQ(got.names, c.names) << shown;
  }
}

TEST(Arguments, WhatIsNoOptionIsAUsageError) {
  // Long options must match in full, and one that takes no value refuses "=1". A bad letter in a
  // group is reported with the whole word, "-qx". The escape byte is shown as \x1B, so that the
  // message can't steer the terminal. An empty directory counts as a missing one.
  const struct {
    std::vector<std::string_view> args;
    std::string first_line;
  } cases[] = {
      {{"--helpme"}, "quon: unrecognized option '--helpme'\n"},
      {{"-qx"}, "quon: unrecognized option '-qx'\n"},
      {{"--quiet=1"}, "quon: unrecognized option '--quiet=1'\n"},
      {{"--\x1b[2J"}, "quon: unrecognized option '--\\x1B[2J'\n"},
      {{"-C"}, "quon: option requires an argument -- 'C'\n"},
      {{"--directory="}, "quon: option '--directory' requires a directory\n"},
      {{"--directory"}, "quon: option '--directory' requires a directory\n"},
  };
  for (const auto& c : cases) {
    const Invocation got = parse(c.args);
    EXPECT_EQ(got.action, Invocation::Action::usage_error) << c.first_line;
    // The hint follows each message, so the text is compared to its last byte.
    EXPECT_EQ(got.error, c.first_line + "Try 'quon --help' for more information.\n");
  }
}

}  // namespace
}  // namespace quon
