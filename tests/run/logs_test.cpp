// Logs compressed with gzip, end to end: the bulletin of the bytes they hold, and a damaged one
// a read that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "gzip.h"
#include "run/rotated.h"
#include "run/run.h"
#include "support.h"

namespace quon {
namespace {

using test::Board;
using test::read_file;
using test::write_file;

const std::string kArt =
    "CODER\r\n%% 111111111111 $$ 222222222222\r\n%% 111111111111 $$ 222222222222\r\n";

std::string a_log(int lines) {
  std::string log;
  for (int i = 0; i < lines; ++i)
    log += "(D),U" + std::to_string(i % 7) + "," + test::log_date(i % 40) + ",1,F" +
           std::to_string(i % 13) + ".ZIP\r\n";
  return log;
}

TEST(CompressedLog, TheBulletinOfTheBytesItHolds) {
  for (const std::string flag : {"Y", "N"}) {
    Board b(flag);
    b.files(kArt);
    const std::string log = a_log(3000) + "stray line that ends the log\r\n" + a_log(50);
    write_file(b.dir / "dl.log", log);
    ASSERT_EQ(b.run().status, 0);
    const std::string plain = b.bulletin();
    const test::RunResult plain_check =
        test::run_quon(b.dir.path(), std::vector<std::string>{"--check"});
    // Two members, as `cat a.gz b.gz` makes them.
    write_file(b.dir / "dl.log.gz",
               test::gzipped(log.substr(0, 40000)) + test::gzipped(log.substr(40000)));
    b.log_path = "dl.log.gz";
    b.settings();
    std::filesystem::remove(b.dir / "OUT.BBS");
    const test::RunResult r = b.run();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(b.bulletin(), plain);
    EXPECT_NE(r.err.find("quon: warning: 'dl.log.gz' line 3001 does not begin with \"(\""),
              std::string::npos)
        << r.err;
    const test::RunResult check = test::run_quon(b.dir.path(), std::vector<std::string>{"--check"});
    ASSERT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("the scan ended at line 3001"), std::string::npos) << check.out;
    EXPECT_NE(plain_check.out.find(" bytes of the log were left unread"), std::string::npos);
    // The bytes left after the stop line are counted in the compressed log too.
    const auto unread = [](const std::string& out) {
      const std::size_t at = out.find(" bytes of the log were left unread");
      return out.substr(out.rfind("; ", at) + 2, at - out.rfind("; ", at) - 2);
    };
    EXPECT_EQ(unread(check.out), unread(plain_check.out));
  }
}

TEST(CompressedLog, ADamagedOneIsAFailedRead) {
  Board b("Y");
  b.files(kArt);
  const std::string gz = test::gzipped(a_log(5000) + "stray\r\n" + a_log(2000));
  std::string flipped = gz;
  flipped[gz.size() - 100] = static_cast<char>(flipped[gz.size() - 100] ^ 0x21);
  b.log_path = "dl.log.gz";
  b.settings();
  for (const std::string& bad : {gz.substr(0, gz.size() / 2), flipped, std::string()}) {
    write_file(b.dir / "dl.log.gz", bad);
    write_file(b.dir / "OUT.BBS", "the last good one\r\n");
    const test::RunResult r = b.run();
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(r.err.ends_with("Could not read dl.log.gz, exiting...")) << r.err;
    EXPECT_NE(r.err.find("quon: 'dl.log.gz': the gzip "), std::string::npos) << r.err;
    EXPECT_EQ(read_file(b.dir / "OUT.BBS"), "the last good one\r\n");
  }
}

// Which files beside a log are its rotated ones, and in which order they are read.
TEST(Rotated, TheFilesAndTheirOrder) {
  const std::vector<std::string> names = {".",
                                          "..",
                                          "dl.log",
                                          "dl.log.1",
                                          "dl.log.2.gz",
                                          "dl.log.10.gz",
                                          "dl.log.3",
                                          "dl.log.3.gz",
                                          "dl.log-20261201",
                                          "dl.log-20251101.gz",
                                          "dl.log-2026-12-15.gz",
                                          "dl.log.old",
                                          "dl.log.1.bak",
                                          "dl.log.2.gz.tmp",
                                          "dl.log.0",
                                          "dl.log.01",
                                          "dl.log-2026",
                                          "dl.log-202612",
                                          "dl.log-2026-12-01",
                                          "dl.log-2026-12-01.gz",
                                          "dl.log-202",
                                          "dl.log-2026-",
                                          "dl.logs",
                                          "dl.log-20261301x",
                                          "other.log.1",
                                          "dl.log.gz"};
  // A year alone and a year and month are dates too, ordered by their digits padded to eight;
  // two names of the same digits are both read, by name; a dated file beside its .gz is read
  // plain.
  EXPECT_EQ(
      rotated_logs("dl.log", names),
      (std::vector<std::string>{"dl.log-20251101.gz", "dl.log-2026", "dl.log-202612",
                                "dl.log-2026-12-01", "dl.log-20261201", "dl.log-2026-12-15.gz",
                                "dl.log.10.gz", "dl.log.3", "dl.log.2.gz", "dl.log.1", "dl.log"}));
  EXPECT_EQ(rotated_logs("/var/log/bbs/dl.log", {"dl.log.1"}),
            (std::vector<std::string>{"/var/log/bbs/dl.log.1", "/var/log/bbs/dl.log"}));
  EXPECT_EQ(rotated_logs("dl.log", {}), (std::vector<std::string>{"dl.log"}));
}

// A log cut into rotated files gives the bulletin of the same lines in one file, ties ordered by
// first appearance over the files; a stray line ends only its own file; files that only look
// rotated are not read; dates out of order count all the same.
TEST(Rotated, TheBulletinOfOneLog) {
  for (const std::string flag : {"Y", "N"}) {
    Board b(flag);
    b.files(kArt);
    // Out of date order, names met in every file, ties everywhere.
    std::string oldest, older, newest;
    for (int i = 0; i < 600; ++i) {
      const std::string line = "(D),U" + std::to_string(i % 5) + "," +
                               test::log_date((i * 7) % 45) + ",1,F" + std::to_string(i % 17) +
                               ".ZIP\r\n";
      (i < 200 ? oldest : i < 450 ? older : newest) += line;
    }
    write_file(b.dir / "dl.log", oldest + older + newest);
    ASSERT_EQ(b.run().status, 0);
    const std::string one = b.bulletin();
    write_file(b.dir / "dl.log.2.gz", test::gzipped(oldest));
    write_file(b.dir / "dl.log.1", older);
    write_file(b.dir / "dl.log", newest);
    // Looks rotated, is not: none of it is read.
    for (const char* decoy : {"dl.log.old", "dl.log.1.bak", "dl.log.3.gz.tmp"})
      write_file(b.dir / decoy, "(D),X," + test::log_date(0) + ",1,DECOY.ZIP\r\n");
    std::filesystem::remove(b.dir / "OUT.BBS");
    test::RunResult r = test::run_quon(b.dir.path(), std::vector<std::string>{"--rotated"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(b.bulletin(), one) << flag;
    EXPECT_EQ(b.bulletin().find("DECOY"), std::string::npos);
    // Without --rotated, only the log itself.
    ASSERT_EQ(b.run().status, 0);
    EXPECT_NE(b.bulletin(), one);

    // A stray line in the middle file ends that file, and only it.
    write_file(b.dir / "dl.log.1",
               older.substr(0, older.size() / 2) + "stray\r\n" + older.substr(older.size() / 2));
    r = test::run_quon(b.dir.path(), std::vector<std::string>{"--rotated"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("quon: warning: 'dl.log.1' line "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" does not begin with \"(\": the scan ended there"), std::string::npos);
    const test::RunResult check =
        test::run_quon(b.dir.path(), std::vector<std::string>{"--rotated", "--check", "F3.ZIP"});
    ASSERT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("The log 'dl.log' and its rotated files, read oldest first as one "
                             "log: 3 files\n"
                             "The log 'dl.log.2.gz': 200 lines read\n"),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("The log 'dl.log.1': "), std::string::npos);
    EXPECT_NE(check.out.find("  the scan ended at line dl.log.1:"), std::string::npos);
    EXPECT_NE(check.out.find("  line dl.log.2.gz:4: "), std::string::npos) << check.out;
  }
}

// A run with --rotated in this process, on threads threads; its status.
int run_rotated(const std::string& dir, unsigned threads) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  test::CapturedConsole console;
  RunWorld world{console, local_today, threads};
  world.options.rotated = true;
  world.options.quiet = true;
  const int status = run_reported(world);
  std::filesystem::current_path(before);
  return status;
}

// A log cut at random into one to six files, numbered or dated, some compressed, gives the
// bulletin of the same lines in one file, byte for byte, on one thread and on many (the large
// logs are cut into ranges).
TEST(Rotated, ALogCutAtRandomGivesTheBulletinOfOneFile) {
  std::mt19937 random(2027);
  for (int round = 0; round < 8; ++round) {
    Board b(round % 2 == 0 ? "Y" : "N");
    b.files(kArt);
    const int lines = round < 2 ? 160000 : 300 + static_cast<int>(random() % 3000);
    std::vector<std::string> log;
    for (int k = 0; k < lines; ++k)
      log.push_back("(D),U" + std::to_string(random() % 9) + "," +
                    test::log_date(static_cast<int>(random() % 50)) + ",1,F" +
                    std::to_string(random() % 40) + ".ZIP,some more fields to make it long\r\n");
    std::string whole;
    for (const std::string& line : log) whole += line;
    write_file(b.dir / "dl.log", whole);
    ASSERT_EQ(run_rotated(b.dir.path(), 1), 0);
    const std::string one = b.bulletin();

    const std::size_t parts = 1 + random() % 6;
    std::vector<std::size_t> cuts = {0, log.size()};
    while (cuts.size() < parts + 1) cuts.push_back(random() % log.size());
    std::sort(cuts.begin(), cuts.end());
    const bool dated = random() % 2 == 0;
    for (std::size_t p = 0; p < parts; ++p) {
      std::string text;
      for (std::size_t k = cuts[p]; k < cuts[p + 1]; ++k) text += log[k];
      const bool gz = random() % 2 == 0 && p + 1 < parts;
      std::string name = "dl.log";
      if (p + 1 < parts)
        name += dated ? "-202612" + std::to_string(10 + p) : "." + std::to_string(parts - 1 - p);
      if (gz) name += ".gz";
      write_file(b.dir / name, gz ? test::gzipped(text) : text);
    }
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(parts) + " files");
    std::filesystem::remove(b.dir / "OUT.BBS");
    ASSERT_EQ(run_rotated(b.dir.path(), 1), 0);
    EXPECT_EQ(b.bulletin(), one);
    std::filesystem::remove(b.dir / "OUT.BBS");
    ASSERT_EQ(run_rotated(b.dir.path(), 8), 0);
    EXPECT_EQ(b.bulletin(), one);
  }
}

}  // namespace
}  // namespace quon
