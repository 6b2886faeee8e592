// quon --check: the whole run up to the bulletin, nothing written, and a report that explains the
// counts; the same failures as a run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace quon {
namespace {

using test::Board;
using test::listing;
using test::read_file;
using test::run_quon;
using test::write_file;

// Three lines that each hold a count and a name token of column 1 (%% and 1s) and of column 2 ($$
// and 2s), so a two-column bulletin made from it has three places in each column.
const std::string kArt =
    "CODER\r\n%% 111111111111 $$ 222222222222\r\n%% 111111111111 $$ 222222222222\r\n"
    "%% 111111111111 $$ 222222222222\r\n";
// Put in OUT.BBS before a run that must not replace it; reading the file afterwards tells whether
// its bytes were touched.
const std::string kOld = "the last good bulletin\r\n";

// Builds one log line with its line end: marker, user, date, a fixed 1 and the file. The date is
// counted back from the current day, so a line stays on the same side of limits such as 30-D on
// whatever day the tests run.
std::string line(const std::string& marker, const std::string& user, int days_ago,
                 const std::string& file) {
  return marker + "," + user + "," + test::log_date(days_ago) + ",1," + file + "\r\n";
}

// A board with lists and lines of every reason: A.ZIP counted in both windows, readme.txt
// counted though FILE.LST has README.TXT, B.GIF left out by a pattern, SECRET.ZIP by an exact
// entry, lines of a listed user, an upload, old lines, short lines.
void mixed_board(Board& b) {
  // A four-column run warns about a template that has column 2's tokens but none of columns 3 and
  // 4. The extra line of column 3 for "N" prevents that, so both flags give a report with one
  // warning.
  b.files(b.flag == "Y" ? kArt : kArt + "\x9c\x9c 333333333333\r\n");
  write_file(b.dir / "NAME.LST", "Sysop\r\n");
  write_file(b.dir / "FILE.LST", "*.GIF\r\nSECRET.ZIP\r\nREADME.TXT\r\n");
  // Twelve lines, of which 4 count. A.ZIP of 0, 1 and 20 days ago counts three times in the month
  // and, as 20 days is past the week, twice in the week; readme.txt counts once in both. The other
  // 8 are one of a listed user, one upload, one of 400 days ago, three that FILE.LST leaves out,
  // one with a short date and one of two fields.
  b.log(line("(D)", "AL", 0, "A.ZIP") + line("(D)", "AL", 1, "A.ZIP") +
        line("(D)", "AL", 20, "A.ZIP") + line("(D)", "sysop", 0, "A.ZIP") +
        line("(U)", "AL", 0, "A.ZIP") + line("(D)", "AL", 400, "A.ZIP") +
        line("(D)", "AL", 0, "readme.txt") + line("(D)", "AL", 0, "README.TXT") +
        line("(D)", "AL", 0, "B.GIF") + line("(D)", "AL", 0, "SECRET.ZIP") +
        "(D),AL,12-1,1,A.ZIP\r\n(D),AL\r\n");
}

TEST(Check, AGoodBoardIsReportedAndNothingIsWritten) {
  for (const std::string flag : {"Y", "N"}) {
    Board b(flag);
    mixed_board(b);
    write_file(b.dir / "OUT.BBS", kOld);
    struct stat before {};
    stat((b.dir / "OUT.BBS").c_str(), &before);
    // Taken once OUT.BBS exists, so a file that a check adds or leaves behind shows as a
    // difference from this list.
    const std::vector<std::string> files = listing(b.dir.path());
    for (const std::string option : {"--check", "-n", "--dry-run"}) {
      const test::RunResult r = run_quon(b.dir.path(), std::vector<std::string>{option});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_file(b.dir / "OUT.BBS"), kOld);
      EXPECT_EQ(listing(b.dir.path()), files);
      struct stat after {};
      stat((b.dir / "OUT.BBS").c_str(), &after);
      // Writing the same bytes again would pass the comparison of contents; the modification time,
      // down to the nanosecond, shows such a write.
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      // No progress lines: the report is all of standard output.
      EXPECT_TRUE(
          r.out.starts_with("quon --check: the run up to the bulletin; nothing was "
                            "written\n"))
          << r.out;
      EXPECT_EQ(r.out.find("Everything went ok"), std::string::npos);
    }
    const test::RunResult r = run_quon(b.dir.path(), std::vector<std::string>{"--check"});
    const std::string& report = r.out;
    EXPECT_NE(report.find("The log 'dl.log': 12 lines read\n  the scan read to the end of the "
                          "log\n"),
              std::string::npos)
        << report;
    // A.ZIP three times in the month, twice in the week, and readme.txt.
    if (flag == "Y") {
      // A four-column run uses limit 1 for both of its limits, so these two different numbers are
      // checked for "Y" alone.
      EXPECT_NE(report.find("  counted: 4 on or after limit 1, 3 on or after limit 2\n"),
                std::string::npos)
          << report;
    }
    // The reasons add up to 1 + 1 + 1 + 1 + 1 + 3 = 8, which with the 4 counted lines makes the 12
    // lines read: no line is given two reasons. The entry "Sysop" also takes the log's "sysop", so
    // letter case does not matter for users, while it does for files.
    EXPECT_NE(report.find("  not counted: 1 line with fewer than three fields; 1 line of uploads; "
                          "1 line with a date field shorter than ten characters; 1 line before "
                          "the earliest limit; 1 line of users NAME.LST lists; 3 lines of files "
                          "FILE.LST leaves out\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("NAME.LST: 1 entry\nFILE.LST: 3 entries\n"), std::string::npos);
    // Its one mistake: a line of two fields.
    EXPECT_NE(report.find("Warnings: 1\n  quon: warning: 'dl.log' has 1 line with fewer than five "
                          "fields, the first line 12 ('(D),AL'): such a line counts nothing\n"),
              std::string::npos)
        << report;
    // The ranking the report shows is the bulletin's.
    const test::RunResult run = b.run();
    // The run has replaced OUT.BBS by now, so it has to come after the comparisons with kOld and
    // with the file's times.
    ASSERT_EQ(run.status, 0) << run.err;
    if (flag == "Y") {
      // What a place without a file shows: two F9 bytes for the count, and eight, a dot and three
      // for the 12-byte name. Two counted files for three places leave the third line to these
      // fillers.
      const std::string fill = "\xf9\xf9 \xf9\xf9\xf9\xf9\xf9\xf9\xf9\xf9.\xf9\xf9\xf9";
      EXPECT_EQ(b.bulletin(),
                "RoVaN\r\n03 A.ZIP        02 A.ZIP       \r\n"
                "01 readme.txt   01 readme.txt  \r\n" +
                    fill + " " + fill + "\r\n");
      EXPECT_NE(report.find("Column 1 (on or after limit 1), 3 places:\n"
                            "  1. '03' 'A.ZIP       '  'A.ZIP', 3\n"
                            "  2. '01' 'readme.txt  '  'readme.txt', 1\n"
                            "  3. dots dots  no file is left for this place\n"
                            "Column 2 (on or after limit 2), 3 places:\n"
                            "  1. '02' 'A.ZIP       '  'A.ZIP', 2\n"
                            "  2. '01' 'readme.txt  '  'readme.txt', 1\n"),
                std::string::npos)
          << report;
    }
  }
}

TEST(Check, MistakesShowInTheReport) {
  Board b("Y");
  b.files(kArt);
  // The heading does not begin with "(", so the scan ends there and never reaches the good line
  // after it. Both are left unread: 24 bytes of heading and 27 of the log line make the 51 in the
  // report.
  b.log("Download log of My BBS\r\n" + line("(D)", "AL", 0, "A.ZIP"));
  // Written over the board's own settings, so the "Y" given to the board no longer applies:
  // without a sixth line the layout is four columns. The first limit is month, day and year with
  // dashes where a date key belongs.
  write_file(b.dir / "QUON.CFG", "dl.log\r\nOUT.BBS\r\nart.ans\r\n12-01-2026\r\n7-D\r\n");
  const test::RunResult r = run_quon(b.dir.path(), std::vector<std::string>{"--check"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string& report = r.out;
  // Each text is searched for by itself, so neither their order nor the lines between them are
  // tested. The number in "Warnings: 5" is that of the warnings listed after it.
  for (const std::string shown : {
           "Settings 'QUON.CFG', 5 lines:\n",
           "  6 layout: (no such line)\n",
           "  layout: four columns, since line 6 has no first character (only Y or y gives two "
           "columns)\n",
           "The log 'dl.log': 0 lines read\n  the scan ended at line 1, which does not begin "
           "with \"(\": 'Download log of My BBS'; 51 bytes of the log were left unread\n",
           "Warnings: 5\n",
           "  quon: warning: 'QUON.CFG' has 5 lines, not six: with no sixth line the bulletin has "
           "four columns\n",
           "  quon: warning: date limit 1 '12-01-2026' is written as a date: write the date key "
           "20261201 (a span such as 30-D counts back from today)\n",
           "  quon: warning: 'dl.log' line 1 does not begin with \"(\": the scan ended there, 51 "
           "bytes before the end\n",
           "  quon: warning: 'dl.log' has no line that counts: the bulletin lists no file\n",
           "  quon: warning: 'art.ans' holds column 2's tokens ($$) but none of columns 3 and 4, "
           "as a two-column template does: line 6 of QUON.CFG is not Y, so its places 16 to 30 "
           "show the four-column ranking\n",
       })
    EXPECT_NE(report.find(shown), std::string::npos) << shown << "\n---\n" << report;
  // An end mark, and a last line without a line end.
  const std::string counted = line("(D)", "AL", 0, "A.ZIP");
  // The good line fills bytes 0 to 26, so the mark stands at byte 27, which is counted.size(); the
  // 7 bytes after it are SAUCE00.
  b.log(counted + "\x1a" + "SAUCE00");
  EXPECT_NE(run_quon(b.dir.path(), std::vector<std::string>{"-n"})
                .out.find("  the scan ended at the end mark (1A) at byte " +
                          std::to_string(counted.size()) +
                          "; 7 bytes of the log after it were left unread\n"),
            std::string::npos);
  b.log(counted + "(D),AL," + test::log_date(0) + ",1,B.ZIP");
  EXPECT_NE(
      run_quon(b.dir.path(), std::vector<std::string>{"-n"})
          .out.find("  the scan read to the end of the log\n  its last line has no line end\n"),
      std::string::npos);
  // With --strict the check ends as the run would: the warning stops it.
  const test::RunResult strict =
      run_quon(b.dir.path(), std::vector<std::string>{"--strict", "--check"});
  // Warnings alone leave the status at 0, as the first check of this test shows; with --strict
  // they make it 255.
  EXPECT_EQ(strict.status, 255);
  EXPECT_TRUE(strict.err.ends_with("Stopped by a warning, exiting...\n")) << strict.err;
}

TEST(Check, AFailingBoardFailsAsARunWould) {
  for (const std::string flag : {"Y", "N"}) {
    Board b(flag);
    b.files(kArt);
    std::filesystem::remove(b.dir / "art.ans");
    const test::RunResult run = b.run();
    const test::RunResult check = run_quon(b.dir.path(), std::vector<std::string>{"--check"});
    EXPECT_EQ(check.status, 255);
    EXPECT_EQ(check.status, run.status);
    // Standard error ends with the system's reason for the path and then the run's own message,
    // which has no line end. What stands before these two is left open.
    EXPECT_TRUE(
        check.err.ends_with("quon: 'art.ans': No such file or directory\n"
                            "Could not find art.ans, exiting..."))
        << check.err;
    // The bulletin may not replace a file the run reads, here the log.
    b.art(kArt);
    // The field takes effect when settings() writes it to QUON.CFG. The template had to be put
    // back first, or the check would still fail for the missing file.
    b.output = "dl.log";
    b.settings();
    const test::RunResult refused = run_quon(b.dir.path(), std::vector<std::string>{"-n"});
    EXPECT_EQ(refused.status, 255);
    EXPECT_TRUE(
        refused.err.ends_with("quon: 'dl.log': the bulletin would replace the download "
                              "log\nCould not write dl.log, exiting..."))
        << refused.err;
  }
  Board b("Y");
  b.files("%% 111111111111\r\n");
  const test::RunResult r = run_quon(b.dir.path(), std::vector<std::string>{"--check"});
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(r.err.ends_with("hey..please..put the string CODER in yur ansi\n"));
  // The first pass of a two-column run uses this name, so a check that stops at a template without
  // CODER must not leave it behind.
  EXPECT_FALSE(test::exists(b.dir / "$$temp"));
}

// A column of the report lists the places the template has, no more; and a check fails as the
// run would on a bulletin the user may not write.
TEST(Check, ColumnsAndABulletinThatCannotBeWritten) {
  Board b("N");
  // Two places in column 1 and one in column 3. The four columns share one ranking at 15 places
  // each, so column 3 begins at place 31, which is beyond the 20 files of the log.
  b.files("CODER\r\n%% 111111111111\r\n%% 111111111111\r\n\x9c\x9c 333333333333\r\n");
  std::string log;
  // Each file is counted once, and files with equal counts stay in the order of the log: F0 and F1
  // take the two places and 20 - 2 = 18 files do not fit.
  for (int i = 0; i < 20; ++i) log += line("(D)", "AL", 0, "F" + std::to_string(i) + ".ZIP");
  b.log(log);
  const test::RunResult r = run_quon(b.dir.path(), std::vector<std::string>{"--check"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Column 1 (the one ranking from place 1), 2 places:\n"
                       "  1. '01' 'F0.ZIP      '  'F0.ZIP', 1\n"
                       "  2. '01' 'F1.ZIP      '  'F1.ZIP', 1\n"
                       "Column 2 (of the one ranking), 0 places:\n"
                       "Column 3 (the one ranking from place 31), 1 place:\n"
                       "  31. dots dots  no file is left for this place\n"
                       "Column 4 (of the one ranking), 0 places:\n"
                       "Did not fit: 18 files that no place shows, such as 'F2.ZIP' 'F3.ZIP'"),
            std::string::npos)
      << r.out;
  // The part above needs no second user, so it is tested before this macro can skip the rest.
  QUON_SKIP_UNLESS_OTHER_USER_CAN_RUN(b.dir.path());
  test::give_to_test_user(b.dir.path());
  write_file(b.dir / "OUT.BBS", kOld);
  test::give_to_test_user(b.dir / "OUT.BBS");
  // The other user owns the directory and could rename a new file over OUT.BBS. What has to stop
  // both the check and the run is the mode of the bulletin itself.
  chmod((b.dir / "OUT.BBS").c_str(), 0444);
  test::RunOptions options;
  options.as_nobody = true;
  options.args = {"--check"};
  const test::RunResult check = run_quon(b.dir.path(), options);
  options.args = {};
  const test::RunResult run = run_quon(b.dir.path(), options);
  EXPECT_EQ(check.status, 255);
  EXPECT_EQ(run.status, 255);
  EXPECT_TRUE(check.err.ends_with("Could not find OUT.BBS, exiting...")) << check.err;
  EXPECT_TRUE(run.err.ends_with("Could not find OUT.BBS, exiting...")) << run.err;
  EXPECT_EQ(read_file(b.dir / "OUT.BBS"), kOld);
}

// A check reads a line of any length in the memory a run takes, and a long name in its report is
// cut after its first bytes, with its length.
TEST(Check, LongLinesAndLongNames) {
  Board b("Y");
  b.files(kArt);
  const std::string long_name = std::string(300, 'L') + ".ZIP";
  {
    // The inner block closes the stream, so the whole log is in the file before the child starts.
    std::ofstream log(b.dir / "dl.log", std::ios::binary);
    // The second line has its five fields in front, so the 200 MiB that follow are a sixth field
    // of an otherwise complete line.
    log << line("(D)", "AL", 0, long_name) << "(D),AL," << test::log_date(0) << ",1,A.ZIP,";
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 200; ++i) log << chunk;
    log << "\r\n";
  }
  test::RunOptions options;
  options.args = {"--check", long_name};
  // A Child is used here because its finish() also hands back the peak memory, in KiB.
  test::Child child(b.dir.path(), options);
  long peak_kib = 0;
  const test::RunResult r = child.finish(&peak_kib);
  ASSERT_EQ(r.status, 0) << r.err;
  // The bound is 100 MiB, half the long line, so a run that held the whole line in memory would
  // exceed it.
  EXPECT_LT(peak_kib, 100 * 1024);  // the line is 200 MiB
  // The first 80 bytes, all L, and the full length 300 + 4 = 304. The bulletin's own 12-byte name
  // is cut differently, to 11 L and a "~".
  const std::string shown = "'" + long_name.substr(0, 80) + "'... (304 bytes)";
  EXPECT_NE(r.out.find("  1. '01' 'LLLLLLLLLLL~'  " + shown + ", 1\n"), std::string::npos)
      << r.out.substr(0, 3000);
  EXPECT_NE(r.out.find("The file " + shown + ": named by 1 line;"), std::string::npos);
  EXPECT_EQ(r.out.find(long_name), std::string::npos);
}

// One place of a report's column: what it says the bulletin shows, and the file behind it.
struct ReportPlace {
  // Counted from 0: the report's "1." is rank 0 and its "31." is rank 30.
  std::size_t rank = 0;
  std::string count;  // the bytes, the fillers or "-"
  std::string name;
  std::string file;  // "" where no file is left
  // Stays 0 where no file is left; a file can also have a count of 0, so the empty name is what
  // tells the two apart.
  std::uint64_t file_count = 0;
};

// The bytes a report quotes: '...' with \xHH escapes, "dots" for the fillers, "-" for none.
std::string unquoted(const std::string& shown, std::string_view filler) {
  if (shown == "dots") return std::string(filler);
  if (shown == "-") return "";
  std::string out;
  // Starts after the opening quote and stops before the closing one. At an escape such as \xf9 the
  // two digits at k + 2 are read as hex; k then moves 3 and the loop's own step 1, the four
  // characters of the escape.
  for (std::size_t k = 1; k + 1 < shown.size(); ++k) {
    if (shown[k] == '\\' && shown[k + 1] == 'x') {
      out.push_back(static_cast<char>(std::stoi(shown.substr(k + 2, 2), nullptr, 16)));
      k += 3;
    } else {
      out.push_back(shown[k]);
    }
  }
  return out;
}

// The places of each column of a report.
std::vector<std::vector<ReportPlace>> report_places(const std::string& report) {
  std::vector<std::vector<ReportPlace>> columns;
  static const std::regex place(
      R"(  (\d+)\. (dots|-|'[^']*') (dots|-|'[^']*')  (?:no file is left for this place|'([^']*)', (\d+)(?:: a count of 0 shows the fillers|: the count token stays, for want of a blank before it where \+99 would go)?))");
  std::istringstream in(report);
  std::string text;
  bool in_column = false;
  while (std::getline(in, text)) {
    if (text.starts_with("Column ")) {
      columns.emplace_back();
      in_column = true;
      continue;
    }
    std::smatch m;
    if (!in_column || !std::regex_match(text, m, place)) {
      in_column = in_column && text.starts_with("  ");
      continue;
    }
    columns.back().push_back({std::stoul(m[1]) - 1, unquoted(m[2], "\xf9\xf9"),
                              unquoted(m[3], "\xf9\xf9\xf9\xf9\xf9\xf9\xf9\xf9.\xf9\xf9\xf9"), m[4],
                              m[5].matched ? std::stoull(m[5]) : 0});
  }
  return columns;
}

// On random boards, each place of the report is what the bulletin shows there, and its file and
// count are those of the ranking a model of the rules gives.
TEST(Check, EveryPlaceOfTheReportIsTheBulletins) {
  // The fixed seed and the plain remainder in below() make the same choices each time, so a
  // failure can be repeated from the round named in its trace.
  std::mt19937 random(20261225);
  const auto below = [&random](std::size_t n) { return std::size_t(random() % n); };
  for (int round = 0; round < 24; ++round) {
    const bool standard = round % 2 == 0;
    Board b(standard ? "Y" : "N");
    // Rounds 0, 6, 12 and 18, which all have two columns. Both windows are then the same, and
    // column 2 must keep column 1's order.
    if (round % 6 == 0) b.limit2 = b.limit1;
    // The log: names of every length, some counted past 99, dates on both sides of the limits.
    std::vector<std::string> pool;
    // One to 80 names, kept distinct by their number. Each fifth has at least 13 + 1 + 4 = 18
    // bytes, more than the 12 a bulletin shows, while the report must still give the file's whole
    // name.
    for (std::size_t k = 0, n = 1 + below(80); k < n; ++k)
      pool.push_back((k % 5 == 0 ? std::string(13 + below(6), 'L') : "F") + std::to_string(k) +
                     ".ZIP");
    std::string log;
    std::vector<std::string> order;                                         // first appearance
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> counts;  // both windows
    for (std::size_t k = 0, n = below(800); k < n; ++k) {
      // Each seventh line names the first file, which gives it at least 115 lines in a log of 799,
      // so its count can pass 99 even when the pool is large.
      const std::string& file = pool[k % 7 == 0 ? 0 : below(pool.size())];
      const int days_ago = static_cast<int>(below(40));
      log += line("(D)", "AL", days_ago, file);
      // A line of exactly 30 days ago still counts, as a limit includes its own day. Leaving here
      // also keeps a file that has nothing but older lines out of the order.
      if (days_ago > 30) continue;
      if (!counts.contains(file)) order.push_back(file);
      ++counts[file].first;
      // Adds 1 when the line is in the second window too. A file whose lines are all 8 to 30 days
      // old keeps 0 here, yet it stays in column 2's ranking.
      counts[file].second += days_ago <= (b.limit2 == b.limit1 ? 30 : 7);
    }
    b.log(log);
    // The template: each line holds the tokens of some columns, a count token with a blank
    // before it or not, a name token or not.
    struct Field {
      std::size_t column;
      bool blank;
      bool name;
    };
    std::vector<std::vector<Field>> fields;
    // A two-column run stops when CODER is missing, so its template always begins with it. Four
    // columns can do without, which rounds 1, 5, 9 and so on try.
    std::string art = standard || round % 4 != 1 ? "CODER\r\n" : "";
    for (std::size_t k = 0, n = below(70); k < n; ++k) {
      std::vector<Field> line_fields;
      art += std::to_string(k);
      for (std::size_t column = 0; column < 4; ++column) {
        if (below(3) != 0) continue;
        const Field f{column, below(2) == 0, below(4) != 0};
        line_fields.push_back(f);
        art += std::string("|") + (f.blank ? " " : "") + std::string(kColumnTokens[column].count) +
               "|" + (f.name ? std::string(kColumnTokens[column].name) : "-");
      }
      art += "|\r\n";
      fields.push_back(line_fields);
    }
    b.art(art);
    b.settings();

    const test::RunResult check = run_quon(b.dir.path(), std::vector<std::string>{"--check"});
    ASSERT_EQ(check.status, 0) << check.err;
    const test::RunResult run = b.run();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(check.out.find(": " + std::to_string(order.size()) +
                             (order.size() == 1 ? " file counted\n" : " files counted\n")),
              std::string::npos);

    // The model's rankings: by the first count from first appearance; the two-column layout's
    // second column by the second count from there, where the limits differ.
    std::vector<std::string> ranked1 = order;
    std::stable_sort(ranked1.begin(), ranked1.end(), [&](const auto& x, const auto& y) {
      return counts[x].first > counts[y].first;
    });
    std::vector<std::string> ranked2 = ranked1;
    // Sorting ranked1 again, and stably, leaves files with equal second counts in the order of the
    // first. With 5 and 3 lines in the month and 2 each in the week, the file with 5 stays ahead.
    std::stable_sort(ranked2.begin(), ranked2.end(), [&](const auto& x, const auto& y) {
      return counts[x].second > counts[y].second;
    });

    // The bulletin's lines, split where the template has its bars.
    std::vector<std::vector<std::string>> shown;
    {
      std::istringstream in(b.bulletin());
      std::string text;
      // The CODER line holds no field; dropping what the bulletin has in its place keeps shown[k]
      // in step with fields[k].
      if (art.starts_with("CODER")) std::getline(in, text);
      while (std::getline(in, text)) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        std::vector<std::string> parts;
        std::size_t from = 0;
        // A part ends at each bar: "5| 03|A.ZIP       |" gives "5", " 03" and the padded name.
        // Field f therefore has its count at 1 + 2 * f and its name at 2 + 2 * f.
        for (std::size_t at; (at = text.find('|', from)) != std::string::npos; from = at + 1)
          parts.push_back(text.substr(from, at - from));
        shown.push_back(parts);
      }
    }
    // The loops below index shown with the template's line numbers and no bounds check, so a
    // difference has to end the test here.
    ASSERT_EQ(shown.size(), fields.size());

    const std::vector<std::vector<ReportPlace>> columns = report_places(check.out);
    ASSERT_EQ(columns.size(), standard ? 2u : 4u) << check.out;
    // How many places of each column are used so far. The template is walked from top to bottom,
    // the order in which places are given out.
    std::size_t next[4] = {};
    for (std::size_t k = 0; k < fields.size(); ++k) {
      for (std::size_t f = 0; f < fields[k].size(); ++f) {
        const Field& field = fields[k][f];
        // Two-column templates get tokens of columns 3 and 4 as well; the report has no places for
        // those.
        if (field.column >= columns.size()) continue;
        const std::vector<ReportPlace>& column = columns[field.column];
        ASSERT_LT(next[field.column], column.size()) << "line " << k << "\n" << check.out;
        const ReportPlace& p = column[next[field.column]++];
        SCOPED_TRACE("round " + std::to_string(round) + ", template line " + std::to_string(k));
        // What the bulletin shows there: a "+99" takes the blank before the token.
        const std::string& count_bytes = shown[k][1 + 2 * f];
        EXPECT_EQ(count_bytes, (field.blank && p.count != "+99" ? " " : "") + p.count);
        EXPECT_EQ(shown[k][2 + 2 * f], field.name ? p.name : "-");
        // The file there, by the model.
        const bool second = standard && field.column == 1;
        const std::vector<std::string>& ranking = second ? ranked2 : ranked1;
        // The counter has already moved on, hence the - 1. The first place of the third column
        // gives 15 * 2 + 1 - 1 = 30, which the report writes as 31.
        const std::size_t rank = (standard ? 0 : 15 * field.column) + next[field.column] - 1;
        EXPECT_EQ(p.rank, rank);
        EXPECT_EQ(p.file, rank < ranking.size() ? ranking[rank] : "");
        if (rank < ranking.size()) {
          EXPECT_EQ(p.file_count,
                    second ? counts[ranking[rank]].second : counts[ranking[rank]].first);
        }
      }
    }
    // A place left over would mean that the report lists more than the template holds.
    for (std::size_t c = 0; c < columns.size(); ++c) EXPECT_EQ(next[c], columns[c].size());
  }
}

TEST(Check, NamesAskedAbout) {
  Board b("Y");
  mixed_board(b);
  const test::RunResult r =
      run_quon(b.dir.path(), std::vector<std::string>{"--check", "A.ZIP", "readme.txt", "B.GIF",
                                                      "SECRET.ZIP", "NONE.ZIP", "a.zip"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string& report = r.out;
  // A.ZIP's 7 lines are 3 counted, one upload, one with a short date, one too old and one of
  // sysop. The line of two fields has no file field and so belongs to no name. A name the log
  // lacks is reported with zeros and does not make the check fail.
  for (const std::string shown : {
           "The file 'A.ZIP': named by 7 lines; counted 3 on or after limit 1, 2 on or after "
           "limit 2\n"
           "  not counted: 1 line of uploads\n"
           "  not counted: 1 line with a date field shorter than ten characters\n",
           "  not counted: 1 line before the earliest limit\n"
           "  not counted: 1 line of users NAME.LST lists ('sysop')\n",
           "The file 'readme.txt': named by 1 line; counted 1 on or after limit 1, 1 on or after "
           "limit 2\n"
           "  FILE.LST line 3 'README.TXT' differs from it only in letter case: it matches only "
           "the name as written there\n"
           "  the log also names 'README.TXT' (1 line), a name of its own that differs only in "
           "letter case\n",
           "The file 'B.GIF': named by 1 line; counted 0 on or after limit 1, 0 on or after limit "
           "2\n  not counted: 1 line of files FILE.LST leaves out\n"
           "  FILE.LST line 1 '*.GIF' leaves it out\n",
           "The file 'SECRET.ZIP': named by 1 line; counted 0 on or after limit 1, 0 on or after "
           "limit 2\n  not counted: 1 line of files FILE.LST leaves out\n"
           "  FILE.LST line 2 'SECRET.ZIP' leaves it out\n",
           "The file 'NONE.ZIP': named by 0 lines; counted 0 on or after limit 1, 0 on or after "
           "limit 2\n",
           "The file 'a.zip': named by 0 lines;",
           "  the log also names 'A.ZIP' (7 lines), a name of its own that differs only in letter "
           "case\n",
       })
    EXPECT_NE(report.find(shown), std::string::npos) << shown << "\n---\n" << report;
}

}  // namespace
}  // namespace quon

namespace quon {
namespace {

// On a long log whose first lines of a name all lie before the limits, the check lists the first
// twenty lines that count and the first twenty that do not; a FILE.LST entry that differs from
// the name by blanks at its ends is named.
TEST(Check, ANamesLinesThatCountAndThatDoNot) {
  Board b("Y");
  b.files("CODER %% 111111111111\r\n");
  std::string log;
  for (int k = 0; k < 100; ++k) log += "(D),AL," + test::log_date(300) + ",1,X.ZIP\r\n";
  for (int k = 0; k < 30; ++k) log += "(D),AL," + test::log_date(1) + ",1,X.ZIP\r\n";
  log += "(D),AL," + test::log_date(1) + ",1, A.ZIP\r\n";
  b.log(log);
  write_file(b.dir / "FILE.LST", "A.ZIP\r\n");
  const test::RunResult r =
      test::run_quon(b.dir.path(), std::vector<std::string>{"--check", "X.ZIP", " A.ZIP"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (int line : {1, 20, 101, 120})
    EXPECT_NE(r.out.find("  line " + std::to_string(line) + ": "), std::string::npos) << line;
  for (int line : {21, 100, 121})
    EXPECT_EQ(r.out.find("  line " + std::to_string(line) + ": "), std::string::npos) << line;
  EXPECT_NE(r.out.find("  and 90 more lines\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  FILE.LST line 1 'A.ZIP' differs from it only by the blanks at its "
                       "ends: it matches only the name as written there\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace quon

namespace quon {
namespace {

// A place whose line holds a count token but no name token shows its file's count alone: the
// report shows '-' for the name there, and the file behind the place.
TEST(Check, APlaceWithNoNameTokenShowsNoName) {
  Board b("N");
  b.files("CODER %% -\r\n%% 111111111111\r\n");
  const test::RunResult r = test::run_quon(b.dir.path(), std::vector<std::string>{"--check"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  1. '03' -  'A.ZIP', 3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  2. dots dots  no file is left for this place\n"), std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace quon
