#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <unordered_map>

#include "support.h"
#include "tally/line_tally.h"
#include "tally/log_report.h"
#include "tally/tally.h"

namespace quon {
namespace {

struct Fixture {
  NameList names;
  FileList files;
  DateLimits limits{"20240101", "20240601", "20240101"};

  EntryTable scan(const std::string& log, ScanOptions options = {}) {
    MemorySource source(log);
    ScanResult result = scan_download_log(source, ScanRules{names, files, limits}, options);
    EXPECT_EQ(result.status, ReadStatus::ok);
    return std::move(result.table);
  }
};

struct Row {
  std::string name;
  std::uint64_t count1;
  std::uint64_t count2;
  bool operator==(const Row&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << testing::PrintToString(r.name) << ", " << r.count1 << ", " << r.count2 << "}";
}

std::vector<Row> rows(const EntryTable& table) {
  std::vector<Row> out;
  for (const DownloadEntry& e : table) out.push_back({std::string(e.name()), e.count1, e.count2});
  return out;
}

using Rows = std::vector<Row>;

// The tally of a log written plainly, one line after the other, as the rules read: the model
// the scan is held against, with no threads, cache, index or ranges. The lists are asked through
// their matchers, which the matcher tests hold.
Rows model_tally(std::string_view log, const DateLimits& limits, const NameList& names = {},
                 const FileList& files = {}) {
  std::string text;  // DOS text: a CR is dropped and the byte after it taken; a 1A ends it
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i] == '\r') {
      if (++i < log.size()) text += log[i];
    } else if (log[i] == '\x1a') {
      break;
    } else {
      text += log[i];
    }
  }
  Rows table;
  std::unordered_map<std::string, std::size_t> row_of;  // names to their rows
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string one = text.substr(start, end - start);
    start = end + 1;
    if (one.empty() || one[0] != '(') break;
    std::vector<std::string> fields;
    std::string field;
    for (const char c : one + ",") {
      if (c != ',') {
        field += c;
      } else if (!field.empty()) {
        fields.push_back(std::exchange(field, {}));
      }
    }
    if (fields.size() < 5 || fields[0] == "(U)" || fields[2].size() < 10) continue;
    const std::string& d = fields[2];
    const std::string key = d.substr(6, 4) + d.substr(0, 2) + d.substr(3, 2);
    if (key < limits.earliest_limit) continue;
    if (names.state == ListState::on && name_listed(fields[1], names)) continue;
    std::string name = fields[4];
    if (files.state == ListState::on) {
      const FileVerdict verdict = file_excluded(name, files);
      if (verdict.excluded) continue;
      name.resize(verdict.tallied_length);
    }
    const bool in1 = key >= limits.limit1;
    const bool in2 = key >= limits.limit2;
    const auto [at, made] = row_of.try_emplace(name, table.size());
    if (made) table.push_back({name, 0, 0});
    table[at->second].count1 += in1;
    table[at->second].count2 += in2;
  }
  return table;
}

std::string line(const std::string& marker, const std::string& user, const std::string& date,
                 const std::string& file) {
  return marker + "," + user + "," + date + ",x," + file + "\r\n";
}

TEST(Scan, CountsByBothLimits) {
  Fixture f;
  const std::string log = line("(D)", "AL", "07-01-2024", "A.ZIP") +  // both
                          line("(D)", "AL", "02-01-2024", "A.ZIP") +  // column 1 only
                          line("(D)", "AL", "12-31-2023", "A.ZIP") +  // before both
                          line("(D)", "AL", "06-01-2024", "B.ZIP");   // on limit2: both
  EXPECT_EQ(rows(f.scan(log)), (Rows{{"A.ZIP", 2, 1}, {"B.ZIP", 1, 1}}));

  f.limits = {"20240601", "20240101", "20240101"};
  EXPECT_EQ(rows(f.scan(log)), (Rows{{"A.ZIP", 1, 2}, {"B.ZIP", 1, 1}}));

  f.limits = {"20240101", "20240101", "20240101"};  // the extended layout's single limit
  EXPECT_EQ(rows(f.scan(log)), (Rows{{"A.ZIP", 2, 2}, {"B.ZIP", 1, 1}}));
}

TEST(Scan, MarkersFieldsAndTheEndOfTheScan) {
  Fixture f;
  const std::string d = "07-01-2024";
  EXPECT_EQ(rows(f.scan("")), Rows{});
  EXPECT_EQ(rows(f.scan(line("(U)", "AL", d, "A.ZIP"))), Rows{});
  // Only exactly "(U)" is an upload.
  for (const std::string marker : {"(U) ", "(u)", "(U)X", "(D)"})
    EXPECT_EQ(rows(f.scan(line(marker, "AL", d, "A.ZIP"))), (Rows{{"A.ZIP", 1, 1}})) << marker;
  EXPECT_EQ(rows(f.scan(line("(D)", "AL", d, "A.ZIP") + "\r\n" + line("(D)", "AL", d, "B.ZIP"))),
            (Rows{{"A.ZIP", 1, 1}}));  // a blank line ends the scan
  EXPECT_EQ(rows(f.scan(line("(D)", "AL", d, "A.ZIP") + "X\r\n" + line("(D)", "AL", d, "B.ZIP"))),
            (Rows{{"A.ZIP", 1, 1}}));
  // An empty field shifts the later ones: the date is read as the user, and so on.
  EXPECT_EQ(rows(f.scan("(D),," + d + "," + d + ",A.ZIP,B.ZIP\r\n")), (Rows{{"B.ZIP", 1, 1}}));
  // Fewer than five fields, or a short date: not counted, and the scan goes on.
  EXPECT_EQ(rows(f.scan("(D),AL," + d + ",x\r\n(D),AL,7-1-2024,x,S.ZIP\r\n" +
                        line("(D)", "AL", d, "B.ZIP"))),
            (Rows{{"B.ZIP", 1, 1}}));
  // The line end belongs to no field, with or without CR, and the last line needs none.
  EXPECT_EQ(rows(f.scan("(D),AL," + d + ",x,A.ZIP\n(D),AL," + d + ",x,A.ZIP")),
            (Rows{{"A.ZIP", 2, 2}}));
  // The end mark ends the log, also in the middle of a line.
  EXPECT_EQ(rows(f.scan(line("(D)", "AL", d, "A.ZIP") + "(D),AL," + d +
                        ",x,B.ZIP\x1a"
                        "C\r\n" +
                        line("(D)", "AL", d, "D.ZIP"))),
            (Rows{{"A.ZIP", 1, 1}, {"B.ZIP", 1, 1}}));
  // Names are taken byte for byte.
  EXPECT_EQ(rows(f.scan(line("(D)", "AL", d, "a.zip") + line("(D)", "AL", d, "A.ZIP"))),
            (Rows{{"a.zip", 1, 1}, {"A.ZIP", 1, 1}}));
}

TEST(Scan, ALongLineInTheMiddleOfTheLog) {
  Fixture f;
  const std::string d = "07-01-2024";
  const std::string log =
      line("(D)", "AL", d, "A.ZIP") + line("(D)", std::string(200, 'u'), d, "LONG.ZIP") +
      line("(D)", "AL", d, std::string(100, 'F')) + line("(D)", "AL", d, "A.ZIP");
  EXPECT_EQ(rows(f.scan(log)),
            (Rows{{"A.ZIP", 2, 2}, {"LONG.ZIP", 1, 1}, {std::string(100, 'F'), 1, 1}}));
}

// Lines of a megabyte, and a tail of 00 bytes with no line end, cross many ranges: a range whose
// start would lie too far past its cut has none, and the range before reads on.
TEST(Scan, LinesLongerThanARangeAcrossManyRanges) {
  Fixture f;
  const std::string d = "07-01-2024";
  std::string log;
  for (int i = 0; i < 3000; ++i) {
    log += line("(D)", "AL", i % 4 == 0 ? d : "12-31-2023", "F" + std::to_string(i % 7) + ".ZIP");
    if (i % 1000 == 500)
      log += line("(D)", std::string(1 << 20, 'u'), d, "LONG" + std::to_string(i));
  }
  const DateLimits limits{"20240101", "20240601", "20240101"};
  const Rows expected = model_tally(log, limits);
  ASSERT_EQ(expected.size(), 10u);
  const std::string tail = log + line("(D)", "AL", d, "LAST.ZIP") + std::string(3 << 20, '\0');
  for (unsigned threads : {1u, 4u}) {
    ScanOptions options;
    options.threads = threads;
    options.min_range = 1;
    options.vectors = test::vector_widths()[threads % test::vector_widths().size()];
    EXPECT_EQ(rows(f.scan(log, options)), expected) << threads;
    Rows with_last = expected;
    with_last.push_back({"LAST.ZIP", 1, 1});
    EXPECT_EQ(rows(f.scan(tail, options)), with_last) << threads;
  }
}

// The user and file fields of a short line are found whatever their bytes: a code page 437
// letter is a letter, not a comma. NAME.LST entries of 64 bytes and more are listed too.
TEST(Scan, HighBytesInShortLinesAndLongListedNames) {
  Fixture f;
  const std::string d = "07-01-2024";
  const std::string long64(64, 'u');
  const std::string long100(100, 'v');
  f.names = make_name_list({long64, long100, "\x8e\x99"});
  const std::string log =
      "(D),\x80\xe9,07-01-2024,x,\x8e.Z\r\n"           // 29 bytes
      "(D),\x8e\x99,07-01-2024,x,\x81.Z\r\n"           // a listed user
      "(D),AL,07-01-2024,x,\xe9\x2c\xe9\r\n" +         // a comma after a letter
      line("(D)", std::string(64, 'U'), d, "A.ZIP") +  // listed, any case
      line("(D)", std::string(63, 'u'), d, "B.ZIP") +
      line("(D)", long100, d, "C.ZIP") + line("(D)", long100 + "v", d, "D.ZIP");
  const Rows expected{{"\x8e.Z", 1, 1}, {"\xe9", 1, 1}, {"B.ZIP", 1, 1}, {"D.ZIP", 1, 1}};
  for (unsigned threads : {1u, 3u}) {
    ScanOptions options;
    options.threads = threads;
    options.min_range = 1;
    EXPECT_EQ(rows(f.scan(log, options)), expected) << threads;
  }
}

// With hundreds of names and many lines each, the table keeps the order in which the names
// first appear, whichever thread met them first.
TEST(Scan, FirstAppearanceOrderOfManyNames) {
  Fixture f;
  std::vector<std::string> order;
  for (int i = 0; i < 300; ++i) order.push_back("N" + std::to_string(i * 7919 % 1009) + ".ZIP");
  std::string log;
  for (const std::string& name : order) log += line("(D)", "AL", "07-01-2024", name);
  for (int round = 0; round < 20; ++round) {
    for (std::size_t i = 0; i < order.size(); ++i)
      log += line("(D)", "AL", "07-01-2024",
                  order[(i * 37 + static_cast<std::size_t>(round)) % order.size()]);
  }
  Rows expected;
  for (const std::string& name : order) expected.push_back({name, 21, 21});
  for (unsigned threads : {1u, 4u}) {
    ScanOptions options;
    options.threads = threads;
    options.min_range = 1;
    options.vectors = test::vector_widths()[threads % test::vector_widths().size()];
    EXPECT_EQ(rows(f.scan(log, options)), expected) << threads;
  }
}

TEST(Scan, ExclusionsInOrder) {
  Fixture f;
  const std::string d = "07-01-2024";
  f.names = make_name_list({"sysop"});
  f.files = make_file_list({"*.GIF", "SECRET.ZIP"});
  const std::string log = line("(D)", "SysOp", d, "A.ZIP") + line("(D)", "AL", d, "PIC.GIF") +
                          line("(D)", "AL", d, "SECRET.ZIP") + line("(D)", "AL", d, "B.ZIP");
  EXPECT_EQ(rows(f.scan(log)), (Rows{{"B.ZIP", 1, 1}}));
}

TEST(Scan, LinesLongerThanABlockCountAsWhole) {
  Fixture f;
  f.names = make_name_list({"BOB"});
  const std::string d = "07-01-2024";
  const std::string log = line("(D)", "bob", d, "A.ZIP") + line("(D)", "bobby", d, "B.ZIP") +
                          line("(U)", "AL", d, "C.ZIP") + line("(U)X", "AL", d, "D.ZIP") +
                          "(D),AL,,," + d + "x,,x," + std::string(500, 'F') + ",tail,,\r\n" +
                          "(D),AL,7-01-202,x,S.ZIP\r\n" + line("(D)", "AL", d, "A.ZIP") + "(D)," +
                          std::string(300, 'u') + "," + d + ",x,E.ZIP\r\n";
  const Rows whole = rows(f.scan(log));
  EXPECT_EQ(whole, (Rows{{"B.ZIP", 1, 1},
                         {"D.ZIP", 1, 1},
                         {std::string(500, 'F'), 1, 1},
                         {"A.ZIP", 1, 1},
                         {"E.ZIP", 1, 1}}));
  // The last line needs no line end.
  const std::string unended = log + "(D),AL," + d + ",x,LAST.ZIP";
  const Rows whole_unended = rows(f.scan(unended));
  EXPECT_EQ(whole_unended.back(), (Row{"LAST.ZIP", 1, 1}));
  for (std::size_t block : {1u, 2u, 5u, 13u}) {
    ScanOptions options;
    options.block = block;
    EXPECT_EQ(rows(f.scan(log, options)), whole) << "blocks of " << block;
    EXPECT_EQ(rows(f.scan(unended, options)), whole_unended) << "blocks of " << block;
  }
  // A long line that does not begin with "(" ends the scan before it is read through.
  ScanOptions options;
  options.block = 4;
  EXPECT_EQ(rows(f.scan(line("(D)", "AL", d, "A.ZIP") + std::string(100, 'X') + "\r\n" +
                            line("(D)", "AL", d, "B.ZIP"),
                        options)),
            (Rows{{"A.ZIP", 1, 1}}));
}

TEST(Scan, ABlankInAFileName) {
  Fixture f;
  const std::string d = "07-01-2024";
  const std::string log = line("(D)", "AL", d, "GAME ZIP") + line("(D)", "AL", d, "GAME");
  // Without a pattern entry the name stays whole.
  EXPECT_EQ(rows(f.scan(log)), (Rows{{"GAME ZIP", 1, 1}, {"GAME", 1, 1}}));
  f.files = make_file_list({"EXACT.ZIP"});
  EXPECT_EQ(rows(f.scan(log)), (Rows{{"GAME ZIP", 1, 1}, {"GAME", 1, 1}}));
  // A pattern entry cuts it at the blank, and it is tallied under the cut name.
  f.files = make_file_list({"*.GIF"});
  EXPECT_EQ(rows(f.scan(log)), (Rows{{"GAME", 2, 2}}));
  // A blank at every place of names of every length up to 20.
  for (std::size_t n = 1; n <= 20; ++n) {
    for (std::size_t at = 0; at < n; ++at) {
      std::string name(n, 'N');
      name[at] = ' ';
      EXPECT_EQ(rows(f.scan(line("(D)", "AL", d, name))), (Rows{{name.substr(0, at), 1, 1}}))
          << testing::PrintToString(name);
    }
  }
  // The cut name's own verdict differs: FILE.ZIP is excluded, "FILE.ZIP x" is not.
  f.files = make_file_list({"FILE.ZIP", "*.ARJ"});
  EXPECT_EQ(rows(f.scan(line("(D)", "AL", d, "FILE.ZIP") + line("(D)", "AL", d, "FILE.ZIP x") +
                        line("(D)", "AL", d, "FILE.ZIP"))),
            (Rows{{"FILE.ZIP", 1, 1}}));
}

TEST(Scan, CountsPast255AndMoreThan2000Names) {
  Fixture f;
  const std::string d = "07-01-2024";
  std::string log;
  for (int i = 0; i < 2001; ++i) log += line("(D)", "AL", d, "F" + std::to_string(i));
  for (int i = 0; i < 300; ++i) log += line("(D)", "AL", d, "F2000");
  const EntryTable table = f.scan(log);
  ASSERT_EQ(table.size(), 2001u);
  EXPECT_EQ(table[2000].name(), "F2000");
  EXPECT_EQ(table[2000].count1, 301u);
}

TEST(Scan, RangesInParallelGiveTheSameTable) {
  Fixture f;
  f.names = make_name_list({"BOB"});
  f.files = make_file_list({"*.GIF"});
  std::string log;
  for (int i = 0; i < 5000; ++i) {
    const std::string date = i % 3 == 0 ? "02-01-2024" : i % 5 < 3 ? "12-31-2023" : "07-01-2024";
    log += line(i % 7 == 0 ? "(U)" : "(D)", i % 11 == 0 ? "bob" : "AL", date,
                "F" + std::to_string((i * 7919) % 613) + (i % 13 == 0 ? ".GIF" : ".ZIP") +
                    (i % 17 == 0 ? " comment" : ""));
  }
  const Rows one = rows(f.scan(log));
  EXPECT_EQ(one, model_tally(log, f.limits, f.names, f.files));
  for (unsigned threads : {1u, 2u, 3u, 8u, 64u}) {
    for (const detail::Vectors width : test::vector_widths()) {
      ScanOptions options;
      options.threads = threads;
      options.min_range = 1;
      options.vectors = width;
      // Small reads: lines cross block ends, and with the smallest every line is longer than a
      // block and is gathered piece by piece.
      options.block = threads == 3 ? 7 : 97;
      EXPECT_EQ(rows(f.scan(log, options)), one) << threads << " ranges";
      // The scan still ends at the first line that does not begin with "(", or at the end mark,
      // and the ranges after it count for nothing.
      const std::size_t half = log.rfind("\r\n", log.size() / 2) + 2;
      const std::string first_half = log.substr(0, half);
      for (const std::string stop : {"\r\n", "X,AL,07-01-2024,x,LATE.ZIP\r\n", "\x1a"}) {
        const std::string cut = first_half + stop + log.substr(half);
        EXPECT_EQ(rows(f.scan(cut, options)), rows(f.scan(first_half)))
            << threads << " ranges, stopped by " << testing::PrintToString(stop);
      }
    }
  }
}

// The model's tables of several logs read one after another: the counts of a name added, its
// place the first.
Rows model_of_logs(const std::vector<std::string>& logs, const DateLimits& limits) {
  Rows all;
  for (const std::string& log : logs) {
    for (const Row& r : model_tally(log, limits)) {
      const auto at =
          std::find_if(all.begin(), all.end(), [&](const Row& a) { return a.name == r.name; });
      if (at == all.end()) {
        all.push_back(r);
      } else {
        at->count1 += r.count1;
        at->count2 += r.count2;
      }
    }
  }
  return all;
}

// Several logs scanned as one, each cut into ranges, with lines and end marks that end a log's
// scan at random places: each ends only its own log, the counts add up and the names stand in
// order of first appearance over the logs, as the logs one after another give, whatever the
// threads did (the ranges of an older log counted past its stop and taken back hold names met
// again later). Each log's stop line is its own.
TEST(Scan, SeveralLogsScanAsOne) {
  std::mt19937 random(31);
  const NameList names;
  const FileList files;
  const DateLimits limits{"20240101", "20240601", "20240101"};
  const std::vector<detail::Vectors> widths = test::vector_widths();
  for (int round = 0; round < 24; ++round) {
    std::vector<std::string> logs(1 + random() % 5);
    std::vector<std::uint64_t> stops;
    for (std::string& log : logs) {
      const int lines = 50 + static_cast<int>(random() % 2000);
      std::uint64_t stop = 0;
      bool ended = false;
      for (int i = 0; i < lines; ++i) {
        if (!ended && random() % 900 == 0) {
          ended = true;
          const bool by_line = random() % 2 == 0;
          log += by_line ? "stray\r\n" : "\x1a";
          if (by_line) stop = static_cast<std::uint64_t>(i) + 1;
        }
        const char* const dates[] = {"02-01-2024", "07-01-2024", "12-31-2023", "06-01-2023"};
        log += line("(D)", "AL", dates[random() % 4], "F" + std::to_string(random() % 300));
      }
      stops.push_back(stop);
    }
    const Rows expected = model_of_logs(logs, limits);
    for (unsigned threads : {1u, 3u, 16u}) {
      std::vector<MemorySource> sources(logs.begin(), logs.end());
      std::vector<ByteSource*> each;
      for (MemorySource& source : sources) each.push_back(&source);
      ScanOptions options;
      options.threads = threads;
      options.min_range = 1 + random() % 4000;
      options.vectors = widths[random() % widths.size()];
      const LogsScan scan = scan_download_logs(each, ScanRules{names, files, limits}, options);
      SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(threads) + " threads");
      ASSERT_EQ(scan.logs.size(), logs.size());
      EXPECT_EQ(rows(scan.table), expected);
      for (std::size_t s = 0; s < logs.size(); ++s) {
        EXPECT_EQ(scan.logs[s].status, ReadStatus::ok);
        EXPECT_EQ(scan.logs[s].stop_line, stops[s]) << "log " << s;
      }
    }
  }
}

// Blocks of lines none of which is old are followed by blocks that are not looked at for old
// lines; old lines that come after them, and odd ones among them, count as the whole road says.
TEST(Scan, OldLinesAfterAlongRowOfNewOnes) {
  Fixture f;
  std::string log;
  for (const char* date : {"07-01-2024", "12-31-2023", "07-01-2024", "06-01-2023", "02-01-2024"}) {
    for (int i = 0; i < 4000; ++i)
      log += line(i % 97 == 0 ? "(U)" : "(D)", "AL", i % 89 == 0 ? "2023-12-31" : date,
                  "F" + std::to_string(i % 50));
  }
  const Rows expected = model_tally(log, f.limits);
  for (const detail::Vectors width : test::vector_widths()) {
    for (unsigned threads : {1u, 4u}) {
      ScanOptions options;
      options.threads = threads;
      options.min_range = 1;
      options.vectors = width;
      EXPECT_EQ(rows(f.scan(log, options)), expected) << threads << " threads";
    }
  }
}

// The check pass and the scan give each line the same verdict: on random logs of every kind of
// line (broken dates, empty fields, lower-case marks, lists), the check's lines of each reason
// and of each oddity, with the first odd line, are the threaded scan's, and its counts are the
// table's.
TEST(Scan, TheCheckPassCountsEachReasonAsTheScan) {
  std::mt19937 random(25);
  const NameList names = make_name_list({"BOB", "EVE"});
  const FileList files = make_file_list({"*.GIF", "SECRET.ZIP"});
  const DateLimits limits{"20240101", "20240601", "20240101"};
  const char* const markers[] = {"(D)", "(U)", "(u)", "(d)", "(X)"};
  const char* const dates[] = {"07-01-2024", "02-01-2024", "05-01-2023", "13-45-2024",
                               "12/20/2024", "2024-07-01", "12-31-2999", "07-0"};
  const char* const users[] = {"AL", "bob", "Eve", "Sysop", ""};
  const std::vector<detail::Vectors> widths = test::vector_widths();
  for (int trial = 0; trial < 30; ++trial) {
    std::string log;
    const int n = 200 + static_cast<int>(random() % 800);
    for (int i = 0; i < n; ++i) {
      std::string l = std::string(markers[random() % 5]) + "," + users[random() % 5] + "," +
                      dates[random() % 8] + "," + (random() % 9 ? "1" : "") + ",";
      switch (random() % 6) {
        case 0:
          l += "F" + std::to_string(random() % 30) + ".GIF";
          break;
        case 1:
          l += " F" + std::to_string(random() % 30) + ".ZIP";
          break;
        case 2:
          l += "SECRET.ZIP";
          break;
        case 3:
          break;  // fewer than five fields
        default:
          l += "F" + std::to_string(random() % 30) + ".ZIP";
          break;
      }
      log += l + (random() % 4 ? "\r\n" : "\n");
    }
    if (random() % 3 == 0) log.insert(log.rfind('\n', log.size() * 2 / 3) + 1, "Trailer\r\n");
    for (const bool lists : {false, true}) {
      const NameList no_names;
      const FileList no_files;
      const ScanRules rules{lists ? names : no_names, lists ? files : no_files, limits, "20241225"};
      ScanOptions options;
      options.threads = 1 + random() % 8;
      options.min_range = 1;
      options.block = 64 + random() % 300;
      options.vectors = widths[static_cast<std::size_t>(trial) % widths.size()];
      MemorySource one(log);
      ScanOptions check = options;
      check.threads = 1 + random() % 8;
      const std::vector<std::string> asked = {"F1.ZIP", "f2.zip", "SECRET.ZIP", " F3.ZIP"};
      const LogReport report = examine_log(one, rules, asked, check);
      // Read in one range, the check names the same lines.
      ScanOptions whole = check;
      whole.threads = 1;
      whole.min_range = ~std::uint64_t{0};
      MemorySource again(log);
      const LogReport plain = examine_log(again, rules, asked, whole);
      for (std::size_t k = 0; k < kNotCountedReasons; ++k) {
        ASSERT_EQ(report.not_counted[k].first.size(), plain.not_counted[k].first.size());
        for (std::size_t i = 0; i < plain.not_counted[k].first.size(); ++i)
          EXPECT_EQ(report.not_counted[k].first[i].number, plain.not_counted[k].first[i].number);
      }
      for (std::size_t i = 0; i < asked.size(); ++i) {
        EXPECT_EQ(report.names[i].lines, plain.names[i].lines) << asked[i];
        EXPECT_EQ(report.names[i].first_lines, plain.names[i].first_lines) << asked[i];
        EXPECT_EQ(report.names[i].other_cases, plain.names[i].other_cases) << asked[i];
      }
      MemorySource source(log);
      const ScanResult scan = scan_download_log(source, rules, options);
      ASSERT_EQ(scan.status, ReadStatus::ok);
      for (std::size_t k = 0; k < kNotCountedReasons; ++k)
        EXPECT_EQ(report.not_counted[k].count, scan.lines.not_counted[k])
            << "trial " << trial << ": " << kNotCountedWords[k];
      for (std::size_t k = 0; k < kOddities; ++k) {
        EXPECT_EQ(report.odd[k].count, scan.lines.odd[k]) << "trial " << trial << ", oddity " << k;
        if (scan.lines.odd[k] == 0) continue;
        EXPECT_EQ(report.odd[k].first.front().number, scan.lines.first_odd[k]) << trial;
        EXPECT_EQ(report.odd[k].first.front().text, scan.lines.first_odd_text[k]) << trial;
      }
      std::uint64_t count1 = 0, count2 = 0;
      for (const DownloadEntry& e : scan.table) count1 += e.count1, count2 += e.count2;
      EXPECT_EQ(report.count1, count1) << trial;
      EXPECT_EQ(report.count2, count2) << trial;
      EXPECT_EQ(report.stop_line, scan.stop_line) << trial;
      if (testing::Test::HasFailure()) return;
    }
  }
}

// The line that ends the scan is known by its number in the log, and by a line start before it
// with its number from there, so that its bytes are found without reading the log from its start.
TEST(Scan, TheLineThatEndsTheScanIsFoundAgain) {
  std::string log;
  for (int i = 0; i < 3000; ++i)
    log += line("(D)", "AL", "07-01-2024", "F" + std::to_string(i % 50));
  const std::size_t stop = log.rfind("\r\n", log.size() * 2 / 3) + 2;
  const std::string cut = log.substr(0, stop) + "X,AL,07-01-2024,x,LATE.ZIP\r\n" + log.substr(stop);
  const NameList names;
  const FileList files;
  const DateLimits limits{"20240101", "20240601", "20240101"};
  for (unsigned threads : {1u, 4u, 16u}) {
    ScanOptions options;
    options.threads = threads;
    options.min_range = 1;
    MemorySource source(cut);
    const ScanResult result = scan_download_log(source, ScanRules{names, files, limits}, options);
    EXPECT_EQ(result.stop_line,
              static_cast<std::uint64_t>(
                  std::count(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(stop), '\n')) +
                  1)
        << threads;
    ASSERT_GT(result.stop_line_from_there, 0u);
    if (threads > 1) {
      EXPECT_GT(result.stop_search_from, 0u) << "the search starts at its range";
    }
    std::size_t at = result.stop_search_from;
    for (std::uint64_t k = 1; k < result.stop_line_from_there; ++k) at = cut.find('\n', at) + 1;
    EXPECT_EQ(at, stop) << threads << " threads";
  }
}

// Enough names that the shared index grows while the threads count, of every length an entry
// keeps (in place, in the line's short copy, in the table's own bytes), some cut at a blank, some
// excluded, some listed users with names of 63 bytes and more.
TEST(Scan, ManyNamesInManyRangesGiveTheTableOfOnePass) {
  Fixture f;
  const std::string long_user(70, 'u');
  f.names = make_name_list({"BOB", long_user + "X"});
  f.files = make_file_list({"*.GIF", "F1*.ZIP"});
  std::string log;
  for (int i = 0; i < 40000; ++i) {
    const int n = (i * 7919) % 9001;
    std::string file = "F" + std::to_string(n);
    if (n % 5 == 1) file += ".ZIP";
    if (n % 5 == 2) file += std::string(static_cast<std::size_t>(n % 9 + 4), 'L') + ".LONGER";
    if (n % 23 == 0) file += " comment";
    if (n % 29 == 0) file += ".GIF";
    const std::string user = i % 13 == 0 ? "bob" : i % 17 == 0 ? long_user + "x" : long_user;
    log += line("(D)", user, i % 4 == 0 ? "02-01-2024" : "07-01-2024", file);
  }
  const Rows one = rows(f.scan(log));
  ASSERT_GT(one.size(), 5000u);
  EXPECT_EQ(one, model_tally(log, f.limits, f.names, f.files));
  for (unsigned threads : {1u, 2u, 8u}) {
    ScanOptions options;
    options.threads = threads;
    options.min_range = 1;
    options.block = threads == 2 ? 61 : 4096;
    EXPECT_EQ(rows(f.scan(log, options)), one) << threads << " threads";
  }
}

// A table of hundreds of thousands of names keeps its later entries in slabs of large pages,
// made by whichever thread needs one and freed as they are read out.
TEST(Scan, ATableLargeEnoughForSlabs) {
  Fixture f;
  std::string log;
  constexpr int kNames = 330000;
  for (int i = 0; i < 2 * kNames; ++i) {
    const int n =
        i < kNames ? i : static_cast<int>((static_cast<unsigned long long>(i) * 7919ull) % kNames);
    log += line("(D)", "AL", n % 3 == 0 ? "02-01-2024" : "07-01-2024", "F" + std::to_string(n));
  }
  const Rows one = rows(f.scan(log));
  ASSERT_EQ(one.size(), std::size_t{kNames});
  EXPECT_EQ(one, model_tally(log, f.limits));
  ScanOptions options;
  options.threads = 4;
  options.min_range = 1;
  EXPECT_EQ(rows(f.scan(log, options)), one);
  // Ranges past a line that ends the scan made entries of their own, which count for nothing.
  const std::size_t half = log.rfind("\r\n", log.size() / 2) + 2;
  EXPECT_EQ(rows(f.scan(log.substr(0, half) + "\x1a" + log.substr(half), options)),
            rows(f.scan(log.substr(0, half))));
}

// A large table finds its first places as it is collected, by the first count and by the second
// after the first: they are those of its rows ranked whole, with ties kept in order of first
// appearance, on one thread and on several, for fewer places than were found and for more.
TEST(Scan, TheFirstPlacesOfALargeTableAsItsRowsRankedWhole) {
  Fixture f;
  std::mt19937 random(37);
  constexpr int kNames = 300000;
  std::string log;
  for (int i = 0; i < 2 * kNames; ++i) {
    // Every name once, then some of them again, the first ones most often.
    const int n = i < kNames ? i : static_cast<int>(random() % (1 + random() % kNames));
    log +=
        line("(D)", "AL", random() % 3 == 0 ? "02-01-2024" : "07-01-2024", "F" + std::to_string(n));
  }
  EntryTable plain;
  const Rows one = rows(f.scan(log));
  for (const Row& row : one) plain.push_back({row.name, row.count1, row.count2});
  EntryTable whole = plain;
  rank_entries(whole, SortKey::count1);
  const Rows by_first = rows(whole);
  rank_entries(whole, SortKey::count2);
  const Rows then_by_second = rows(whole);
  for (const unsigned threads : {1u, 4u}) {
    for (const std::size_t places : {std::size_t{10}, kPlacesFoundAtOnce, kPlacesFoundAtOnce + 1}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, " << places << " places");
      ScanOptions options;
      options.threads = threads;
      options.min_range = 1;
      EntryTable table = f.scan(log, options);
      rank_entries(table, SortKey::count1, threads, places);
      for (std::size_t k = 0; k < places; ++k) ASSERT_EQ(table[k].name(), by_first[k].name) << k;
      rank_entries(table, SortKey::count2, threads, places);
      for (std::size_t k = 0; k < places; ++k)
        ASSERT_EQ(table[k].name(), then_by_second[k].name) << k;
    }
  }
}

// The first fields are read from the commas of a line's first bytes at once where they hold
// them, and by the plain walk past them: a line counts under the same file whatever the field
// lengths and wherever an empty field stands.
TEST(Scan, FieldsAtEveryPlaceOfALine) {
  Fixture f;
  for (std::size_t user = 1; user <= 70; ++user) {
    for (int empty = 1; empty <= 6; ++empty) {
      for (const std::size_t file : {1u, 12u, 40u}) {
        const std::string fields[] = {"(D)", std::string(user, 'u'), "07-01-2024",
                                      "x",   std::string(file, 'F'), "tail"};
        std::string text;
        for (int k = 0; k < 6; ++k) {
          if (k == empty) text += ",";  // an empty field before field k (after the last: 6)
          text += fields[k] + (k < 5 ? "," : "");
        }
        if (empty == 6) text += ",,";
        EXPECT_EQ(rows(f.scan(text + "\r\n")), (Rows{{fields[4], 1, 1}}))
            << testing::PrintToString(text);
      }
    }
  }
}

// A log file that its writer extends before every third read, a few bytes at a time, as a board
// appends while the scan runs: a read may end inside a line that is finished later. Its size is
// the one it had when it was opened.
class GrowingFile final : public ByteSource {
 public:
  GrowingFile(const std::string& path, std::string whole, std::size_t initial, std::size_t step)
      : whole_(std::move(whole)), step_(step), written_(initial), initial_(initial) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_EQ(write(fd_, whole_.data(), initial), static_cast<ssize_t>(initial));
  }
  ~GrowingFile() override { close(fd_); }
  ssize_t read_at(char* buf, std::size_t n, std::uint64_t offset) override {
    if (reads_.fetch_add(1) % 3 == 2) {
      const std::lock_guard lock(writing_);
      const std::size_t more = std::min(step_, whole_.size() - written_);
      EXPECT_EQ(pwrite(fd_, whole_.data() + written_, more, static_cast<off_t>(written_)),
                static_cast<ssize_t>(more));
      written_ += more;
    }
    return pread(fd_, buf, n, static_cast<off_t>(offset));
  }
  std::int64_t seekable_size() const override { return static_cast<std::int64_t>(initial_); }

 private:
  std::string whole_;
  std::size_t step_;
  std::atomic<unsigned> reads_{0};
  std::mutex writing_;
  std::size_t written_;
  std::size_t initial_;
  int fd_ = -1;
};

// A log that grows while the threads read it, with a line in it that ends the scan: the table is
// the one of the log as it was when the scan took its size, or of a later prefix of whole lines;
// never a count that no prefix gives.
TEST(Scan, ALogThatGrowsWhileItIsRead) {
  const DateLimits limits{"20240101", "20240601", "20240101"};
  const test::TempDir dir;
  std::mt19937 random(18);
#if defined(__SANITIZE_THREAD__)
  constexpr int kTrials = 40;  // each read is many times slower there
#else
  constexpr int kTrials = 120;
#endif
  const std::vector<detail::Vectors> widths = test::vector_widths();
  for (int trial = 0; trial < kTrials; ++trial) {
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i)
      lines.push_back(line("(D)", "AL",
                           i % 3 == 0   ? "02-01-2024"
                           : i % 3 == 1 ? "07-01-2024"
                                        : "12-31-2023",
                           "F" + std::to_string(random() % 12) + ".ZIP"));
    const char* const stops[] = {"\r\n", "Download log of My BBS\r\n", "\x1a"};
    lines.insert(lines.begin() + static_cast<long>(random() % 200), stops[random() % 3]);
    std::string log;
    for (const std::string& l : lines) log += l;
    const std::size_t initial = log.size() / 2 + random() % (log.size() / 2);
    const std::size_t step = 1 + random() % 40;
    std::vector<Rows> prefixes{model_tally(std::string_view(log).substr(0, initial), limits)};
    for (std::size_t at = log.find('\n', initial); at != std::string::npos;
         at = log.find('\n', at + 1))
      prefixes.push_back(model_tally(std::string_view(log).substr(0, at + 1), limits));

    GrowingFile file(dir / "dl.log", log, initial, step);
    const NameList names;
    const FileList files;
    ScanOptions options;
    options.threads = 4;
    options.min_range = 1;
    options.block = 64 + random() % 200;
    options.vectors = widths[static_cast<std::size_t>(trial) % widths.size()];
    const ScanResult result = scan_download_log(file, ScanRules{names, files, limits}, options);
    ASSERT_EQ(result.status, ReadStatus::ok);
    const Rows got = rows(result.table);
    const bool of_a_prefix = std::find(prefixes.begin(), prefixes.end(), got) != prefixes.end();
    EXPECT_TRUE(of_a_prefix) << "trial " << trial << ": " << testing::PrintToString(got)
                             << "\nthe log as it was: " << testing::PrintToString(prefixes[0]);
    if (testing::Test::HasFailure()) break;
  }
}

// A log file that is cut or rewritten at one read of a threaded scan (or at every few reads,
// again and again), as a rotation by copy and truncate does at night.
class ChangingFile final : public ByteSource {
 public:
  enum class Change { cut_to_nothing, cut_to_half, rewritten, cut_and_rewritten, always };
  ChangingFile(const std::string& path, std::string old, std::string fresh, Change change,
               unsigned at_read)
      : old_(std::move(old)), fresh_(std::move(fresh)), change_(change), at_read_(at_read) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_EQ(write(fd_, old_.data(), old_.size()), static_cast<ssize_t>(old_.size()));
    inner_.emplace(fd_);
  }
  ~ChangingFile() override { close(fd_); }
  ssize_t read_at(char* buf, std::size_t n, std::uint64_t offset) override {
    const unsigned read = reads_.fetch_add(1);
    if (read == at_read_ || (change_ == Change::always && read % 5 == 4)) {
      const std::lock_guard lock(changing_);
      change();
    }
    return inner_->read_at(buf, n, offset);
  }
  std::int64_t seekable_size() const override { return inner_->seekable_size(); }
  SourceMark mark() override { return inner_->mark(); }
  bool still_as(const SourceMark& m) override { return inner_->still_as(m); }
  void take_size() override { inner_->take_size(); }
  // What the file holds once it has changed.
  std::string changed() const {
    switch (change_) {
      case Change::cut_to_nothing:
        return "";
      case Change::cut_to_half:
        return old_.substr(0, old_.size() / 2);
      case Change::rewritten:
        return fresh_;
      case Change::cut_and_rewritten:
        return fresh_.substr(0, fresh_.size() / 3);
      case Change::always:
        return fresh_;
    }
    return "";
  }

 private:
  void change() {
    const auto put = [this](const std::string& bytes) {
      EXPECT_EQ(pwrite(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    };
    switch (change_) {
      case Change::cut_to_nothing:
        EXPECT_EQ(ftruncate(fd_, 0), 0);
        break;
      case Change::cut_to_half:
        EXPECT_EQ(ftruncate(fd_, static_cast<off_t>(old_.size() / 2)), 0);
        break;
      case Change::rewritten:
        put(fresh_);
        break;
      case Change::cut_and_rewritten:
        EXPECT_EQ(ftruncate(fd_, 0), 0);
        put(changed());
        break;
      case Change::always: {
        // Never the same bytes twice: "OLD" becomes "V01", "V02" and so on.
        std::string next = old_;
        char tag[4];
        std::snprintf(tag, sizeof tag, "V%02u", ++toggles_ % 100);
        for (std::size_t at = 0; (at = next.find("OLD", at)) != std::string::npos; at += 3)
          next.replace(at, 3, tag);
        put(next);
        break;
      }
    }
  }
  std::string old_;
  std::string fresh_;
  Change change_;
  unsigned at_read_;
  std::atomic<unsigned> reads_{0};
  std::mutex changing_;
  unsigned toggles_ = 0;
  int fd_ = -1;
  std::optional<FdSource> inner_;
};

// The tables of every prefix of whole lines of log (the empty one and the whole included).
std::vector<Rows> prefix_tables(const std::string& log, const DateLimits& limits) {
  std::vector<Rows> tables{model_tally("", limits)};
  for (std::size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1))
    tables.push_back(model_tally(std::string_view(log).substr(0, at + 1), limits));
  tables.push_back(model_tally(log, limits));
  return tables;
}

// A log cut, rewritten in place, or cut and rewritten while the threads read it: the table is
// that of a prefix of the log as it was or as it became, or the scan fails as a changed log; a
// log that keeps changing fails. Never a count that no prefix gives.
TEST(Scan, ALogCutOrRewrittenWhileItIsReadGivesAPrefixOrFails) {
  const DateLimits limits{"20240101", "20240601", "20240101"};
  const test::TempDir dir;
  std::mt19937 random(24);
#if defined(__SANITIZE_THREAD__)
  constexpr int kTrials = 6;  // each read is many times slower there
#else
  constexpr int kTrials = 16;
#endif
  using Change = ChangingFile::Change;
  for (const Change change : {Change::cut_to_nothing, Change::cut_to_half, Change::rewritten,
                              Change::cut_and_rewritten, Change::always}) {
    for (int trial = 0; trial < kTrials; ++trial) {
      std::string old_log, fresh_log;
      for (int i = 0; i < 150; ++i) {
        const std::string date = i % 3 ? "07-01-2024" : "02-01-2024";
        const std::string n = std::to_string(random() % 12);
        old_log += line("(D)", "AL", date, "OLD" + n + ".ZIP");
        fresh_log += line("(D)", "AL", date, "NEW" + n + ".ZIP");  // the same size
      }
      ChangingFile file(dir / "dl.log", old_log, fresh_log, change,
                        static_cast<unsigned>(random() % 30));
      std::vector<Rows> allowed = prefix_tables(old_log, limits);
      for (Rows& t : prefix_tables(file.changed(), limits)) allowed.push_back(std::move(t));
      const NameList names;
      const FileList files;
      ScanOptions options;
      options.threads = 4;
      options.min_range = 1;
      options.block = 64 + random() % 200;
      const ScanResult result = scan_download_log(file, ScanRules{names, files, limits}, options);
      const auto kind = static_cast<int>(change);
      if (result.status == ReadStatus::failed) {
        EXPECT_TRUE(result.changed) << kind << " trial " << trial;
        continue;
      }
      EXPECT_NE(change, Change::always) << "trial " << trial << ": a log that keeps changing";
      const Rows got = rows(result.table);
      EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), got) != allowed.end())
          << kind << " trial " << trial << ": " << testing::PrintToString(got);
      if (testing::Test::HasFailure()) return;
    }
  }
}

// A log rewritten in place between the first read of a range and the second that takes its
// counts back: the lines taken back would not be those counted, and the log is not read as it
// was. Range 0 is held back until range 1 has read to the end, so that range 1 is counted
// before range 0 meets the line that ends the scan. The log is read again as it is then.
TEST(Scan, ALogChangedInPlaceWhileItIsReadIsReadAgain) {
  std::string first_half, second_half;
  for (int i = 0; i < 20; ++i) first_half += line("(D)", "AL", "07-01-2024", "A.ZIP");
  first_half += "a line that ends the scan\r\n";
  for (int i = 0; i < 60; ++i) second_half += line("(D)", "AL", "07-01-2024", "B.ZIP");
  class Rewritten final : public ByteSource {
   public:
    Rewritten(std::string log, std::size_t second_start)
        : log_(std::move(log)), second_start_(second_start) {}
    std::string now() {
      const std::lock_guard lock(lock_);
      return log_;
    }
    ssize_t read_at(char* buf, std::size_t n, std::uint64_t offset) override {
      std::unique_lock lock(lock_);
      if (offset >= log_.size()) return 0;
      if (offset + n >= log_.size()) {  // range 1 reads its last bytes
        at_end_ = true;
        changed_.notify_all();
      }
      if (offset > 0 && offset + 1 < log_.size() / 2)  // range 0 past its first block
        changed_.wait_for(lock, std::chrono::seconds(10), [this] { return at_end_; });
      if (offset == second_start_ && ++reads_of_second_ == 2)
        log_[log_.find("B.ZIP", second_start_)] = 'A';  // a line of range 1 names another file
      const std::size_t k = std::min<std::size_t>(n, log_.size() - offset);
      std::memcpy(buf, log_.data() + offset, k);
      return static_cast<ssize_t>(k);
    }
    std::int64_t seekable_size() const override { return static_cast<std::int64_t>(log_.size()); }

   private:
    std::string log_;
    std::size_t second_start_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool at_end_ = false;
    int reads_of_second_ = 0;
  };
  // Two ranges: the line that ends the scan is in the first.
  const std::string log = first_half + second_half;
  ASSERT_LT(first_half.size(), log.size() / 2);
  Rewritten source(log, log.find('\n', log.size() / 2 - 1) + 1);
  const NameList names;
  const FileList files;
  const DateLimits limits{"20240101", "20240601", "20240101"};
  ScanOptions options;
  options.threads = 2;
  options.min_range = log.size() / 2;
  options.block = 64;
  const ScanResult result = scan_download_log(source, ScanRules{names, files, limits}, options);
  ASSERT_EQ(result.status, ReadStatus::ok);
  EXPECT_EQ(rows(result.table), model_tally(source.now(), limits));
}

// Names are compared and copied a word at a time, the last word overlapping the one before: a
// difference at every place of every length is seen, and a copy writes its bytes and no other.
TEST(NameIndex, ShortNamesComparedAndCopiedByWords) {
  for (std::size_t n = 0; n <= 40; ++n) {
    const std::string a(n, 'a');
    EXPECT_TRUE(same_bytes(a.data(), std::string(n, 'a').data(), n)) << n;
    for (std::size_t at = 0; at < n; ++at) {
      std::string b = a;
      b[at] = 'b';
      EXPECT_FALSE(same_bytes(a.data(), b.data(), n)) << n << " bytes, differing at " << at;
    }
    if (n > 16) continue;
    std::string from;
    for (std::size_t k = 0; k < n; ++k) from += static_cast<char>('A' + k);
    std::string to(17, '.');
    copy_short(to.data(), from.data(), n);
    EXPECT_EQ(to, from + std::string(17 - n, '.')) << n;
  }
}

// A name longer than it holds in place is kept as its first 4 bytes and all of its bytes:
// names that share their first bytes, or their length, are still told apart by every byte.
TEST(NameIndex, LongStoredNamesComparedByEveryByte) {
  NameBytes bytes;
  for (const std::size_t n : {13u, 16u, 40u, 300u}) {
    const std::string name(n, 'n');
    StoredName stored;
    stored.set(name, bytes);
    EXPECT_EQ(stored.view(), name);
    EXPECT_TRUE(stored.equals(name));
    EXPECT_FALSE(stored.equals(name + "n"));
    EXPECT_FALSE(stored.equals(name.substr(1)));
    for (const std::size_t at : {std::size_t{0}, std::size_t{3}, std::size_t{4}, n / 2, n - 1}) {
      std::string other = name;
      other[at] = 'o';
      EXPECT_FALSE(stored.equals(other)) << n << " bytes, differing at " << at;
    }
  }
}

// The compare with a name's words read already agrees with the compare byte by byte, at every
// length, in place or not: the words overlap, and a name differing in any byte differs.
TEST(NameIndex, StoredNamesComparedByTheirWords) {
  NameBytes bytes;
  for (std::size_t n = 0; n <= 20; ++n) {
    std::string name;
    for (std::size_t i = 0; i < n; ++i) name += static_cast<char>('a' + i);
    StoredName stored;
    stored.set(name, bytes);
    EXPECT_TRUE(stored.equals(name, ShortName(name))) << n;
    std::vector<std::string> others = {name + "x", name.substr(0, n > 0 ? n - 1 : 0)};
    for (std::size_t at = 0; at < n; ++at) {
      others.push_back(name);
      others.back()[at] = 'Z';
    }
    for (const std::string& other : others) {
      // Read as a line holds it: other bytes right after it.
      const std::string line = other + ",Node 1";
      const std::string_view field(line.data(), other.size());
      EXPECT_EQ(stored.equals(field, ShortName(field)), other == name) << n << ": " << other;
    }
  }
}

TEST(NameIndex, CollisionsAndGrowth) {
  NameIndex<std::int32_t> index;
  // Enough names to grow the slots several times and to share slots on the way.
  std::vector<std::string> names;
  for (int i = 0; i < 20000; ++i) names.push_back("N" + std::to_string(i * 7919 % 100003));
  names.push_back("");
  names.push_back(std::string(300, 'x'));
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto found = index.find_or_insert(names[i], static_cast<std::int32_t>(i));
    ASSERT_TRUE(found.inserted) << names[i];
    EXPECT_EQ(found.item, i);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto found = index.find_or_insert(names[i], -1);
    ASSERT_FALSE(found.inserted) << names[i];
    EXPECT_EQ(*found.value, static_cast<std::int32_t>(i));
    EXPECT_EQ(index.key(found.item), names[i]);
  }
  EXPECT_TRUE(index.find_or_insert("N1x", 0).inserted);
}

}  // namespace
}  // namespace quon
