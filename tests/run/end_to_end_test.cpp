/*
 * Checks what a whole run prints and returns, from settings that cannot be opened up to the lines
 * before the bulletin is made. Each test fills a temporary directory of its own, and the failing
 * runs are compared with the complete text of both output streams. Where a day is needed, a fixed
 * one is passed in, so that limits counted back from it have known values. The last test calls
 * run() itself and catches the Failure it throws, to see the message, path and error number as
 * separate values.
 */
#include <gtest/gtest.h>

#include "support.h"

namespace quon {
namespace {

using test::read_file;
using test::run_quon;
using test::TempDir;
using test::write_file;

// The tests that compare all of standard error expect this in front of the failure's own two
// lines.
const std::string kBanner =
    "quon 1.0 - top downloads bulletin maker, by RoVaN of the quon team, 2026\n"
    "ANSI art templates by the quon team, 2026\n\n";

TEST(Run, WithoutSettings) {
  TempDir dir;
  const test::RunResult r =
      run_quon(dir.path(), std::vector<std::string>{"x", "7"});  // plain words are ignored
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, kBanner + "quon: 'QUON.CFG': No such file or directory\n" +
                       "Could not find quon.cfg, exiting...");
  EXPECT_EQ(r.out, "Retrieving Config informations..\n");
  // A run that fails on its settings must not leave a file of its own behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Run, SettingsThatIsADirectory) {
  TempDir dir;
  std::filesystem::create_directory(dir / "QUON.CFG");
  const test::RunResult r = run_quon(dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err,
            kBanner + "quon: 'QUON.CFG': Is a directory\n" + "Could not find quon.cfg, exiting...");
}

TEST(Run, WithoutTheLog) {
  TempDir dir;
  write_file(dir / "QUON.CFG", "C:\\LOGS\\DL.LOG\r\nOUT.ANS\r\nART.ANS\r\n30-D\r\n7-D\r\nY\r\n");
  const test::RunResult r = run_quon(dir.path());
  EXPECT_EQ(r.status, 255);
  // The first line gives the path from the settings; the second says download.txt whatever the log
  // is called.
  EXPECT_EQ(r.err, kBanner + "quon: 'C:\\LOGS\\DL.LOG': No such file or directory\n" +
                       "Could not find download.txt, exiting...");
  EXPECT_EQ(r.out,
            "Retrieving Config informations..\n"
            "Standard bullet selected (2 cols)...\n");
}

TEST(Run, StatusBlock) {
  TempDir dir;
  // A day just after a leap February: 30 days back is 20240131 and 7 days back is 20240223, since
  // that February has 29 days.
  const CivilDate today{2024, 3, 1};
  write_file(dir / "QUON.CFG", "dl.log\r\nout.ans\r\nart.ans\r\n30-D\r\n7-D\r\nN\r\n");
  write_file(dir / "dl.log", "");
  write_file(dir / "art.ans", "CODER\r\n");
  write_file(dir / "NAME.LST", "SYSOP\r\nGUEST\r\n");
  const test::RunResult extended = test::run_in_process(dir.path(), today);
  EXPECT_EQ(extended.status, 0) << extended.err;
  // The text is cut at "Creating", so just the status block is compared. With four columns the
  // second limit repeats the first, although the settings say 7-D.
  EXPECT_EQ(extended.out.substr(0, extended.out.find("Creating")),
            "Retrieving Config informations..\n"
            "Extended bullet selected (4 cols)...\n"
            "Read and verifying Dates...\n"
            "Names Exclusion ON, 2 Name(s) excluded\n"
            "Files Exclusion OFF\n"
            "1st Column date limit: 20240131\n"
            "2sd Column date limit: 20240131\n"
            "Reading dl.log...\n"
            "Wait...\n");

  write_file(dir / "QUON.CFG", "dl.log\r\nout.ans\r\nart.ans\r\n30-D\r\n7-D\r\ny\r\n");
  std::filesystem::remove(dir / "NAME.LST");
  write_file(dir / "FILE.LST", "*.GIF\r\nA.ZIP comment\r\n\r\nB.ZIP\r\n");
  const test::RunResult standard = test::run_in_process(dir.path(), today);
  EXPECT_EQ(standard.status, 0) << standard.err;
  EXPECT_EQ(standard.out.substr(0, standard.out.find("Creating")),
            "Retrieving Config informations..\n"
            "Standard bullet selected (2 cols)...\n"
            "Read and verifying Dates...\n"
            "Names Exclusion OFF\n"
            "Files Exclusion ON, 2 File(s) excluded\n"
            "1st Column date limit: 20240131\n"
            "2sd Column date limit: 20240223\n"
            "Reading dl.log...\n"
            "Wait...\n");
}

TEST(Run, InProcessFailureCarriesItsPath) {
  TempDir dir;
  write_file(dir / "QUON.CFG", "missing.log\r\nout.ans\r\nart.ans\r\n30-D\r\n7-D\r\nN\r\n");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  test::CapturedConsole console;
  RunWorld world{console, [] { return CivilDate{2024, 3, 1}; }, 1};
  try {
    run(world);
    // Neither this nor the EXPECT lines leave the test, so the current directory, which the whole
    // process shares, is put back below.
    ADD_FAILURE() << "the run did not fail";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message, "Could not find download.txt, exiting...");
    EXPECT_EQ(failure.path, "missing.log");
    EXPECT_EQ(failure.error, ENOENT);
  }
  std::filesystem::current_path(before);
}

}  // namespace
}  // namespace quon
