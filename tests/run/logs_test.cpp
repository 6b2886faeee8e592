// Logs compressed with gzip, end to end: the bulletin of the bytes they hold, and a damaged one
// a read that fails.
#include <gtest/gtest.h>

#include <string>

#include "gzip.h"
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
  for (const std::string& bad : {gz.substr(0, gz.size() / 2), flipped}) {
    write_file(b.dir / "dl.log.gz", bad);
    write_file(b.dir / "OUT.BBS", "the last good one\r\n");
    const test::RunResult r = b.run();
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(r.err.ends_with("Could not read dl.log.gz, exiting...")) << r.err;
    EXPECT_NE(r.err.find("quon: 'dl.log.gz': the gzip "), std::string::npos) << r.err;
    EXPECT_EQ(read_file(b.dir / "OUT.BBS"), "the last good one\r\n");
  }
}

}  // namespace
}  // namespace quon
