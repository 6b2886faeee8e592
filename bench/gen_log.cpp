// Writes a download log for benchmarks and the demo: CR LF lines
// "(D),USER,MM-DD-YYYY,SIZE,FILE,NODE,SPEED", file names with a Zipf-like spread, dates spread over
// a span of days ending today, a share of
// "(U)" lines. The same seed gives the same log (on the same day).
//
//   quon_loggen OUT LINES NAMES USERS DAYS SEED [demo | random | uniform | crafted | hex]
//
// With "demo" the first names are those of a board's file areas instead of numbered ones; with
// "random" the dates come in no order; with "uniform" every name is as likely as any other, and
// the first NAMES lines name every file once, so that all of them appear. "crafted" is uniform
// with names made to share the top 12 bits of their hash as an unseeded name hash works it out:
// the names an attacker who knows the hash would send to crowd one corner of the table; "hex" is
// uniform with names of the same shape, counted up: the crafted log's ordinary counterpart.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tally/name_index.h"

namespace {

std::uint64_t next(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double uniform(std::uint64_t& state) {
  return static_cast<double>(next(state) >> 11) * (1.0 / 9007199254740992.0);
}

const char* const kExtensions[] = {"ZIP", "ARJ", "LZH", "EXE", "TXT", "GIF", "RAR", "DOC"};

// Names for the demo, in the style of a board's file areas.
const char* const kDemoNames[] = {
    "ANSIPACK.ZIP", "SPACEWAR.ZIP", "TERMINAL.ARJ", "CHESS3D.ZIP",  "MODEMCFG.ZIP", "FONTS437.LZH",
    "TETRA.ZIP",    "BBSLIST.TXT",  "QWKREAD.ZIP",  "DOORKIT.ARJ",  "MAZEGAME.ZIP", "PAINTER.ZIP",
    "SCRNSAVE.ZIP", "DISKTOOL.ARJ", "MIDIPLAY.ZIP", "ASTEROID.ZIP", "DIARY.ZIP",    "CALC.ZIP",
    "PINBALL.ZIP",  "EDITOR.LZH",   "MAILDOOR.ZIP", "ARCHIVER.EXE", "VIEWER.ZIP",   "TRIVIA.ZIP",
    "STARMAP.ZIP",  "CHECKERS.ZIP", "NEWS1226.TXT", "UNPACK.EXE",   "SOLITARE.ZIP", "RACING.ARJ",
    "DRUMS.MOD",    "SYNTH.MOD",    "LOGOS.GIF",    "SUNSET.GIF",   "TYPING.ZIP",   "BACKUP.ZIP",
    "FLIGHT.ZIP",   "DUNGEON.ZIP",  "FORTUNE.ZIP",  "GUITAR.MOD",   "WEATHER.ZIP",  "HEXEDIT.ZIP",
    "SORTER.ZIP",   "CLOCK.ZIP",    "LOTTERY.ZIP",  "MENUS.ZIP",    "PRINTER.ZIP",  "RECIPES.TXT",
    "GOLF.ZIP",     "BOWLING.ZIP",  "WORDS.ZIP",    "ATLAS.ZIP",    "BIORYTHM.ZIP", "CARDS.ZIP",
    "TANKS.ZIP",    "ROBOTS.ARJ",   "PUZZLE.ZIP",   "STOCKS.ZIP",   "PIANO.MOD",    "QUIZ.ZIP",
    "TREK.ZIP",     "MINER.ZIP",    "ORBIT.ZIP",    "NOTES.ZIP",
};

bool demo_names = false;
bool random_dates = false;
bool uniform_names = false;
std::vector<std::string> crafted_names;

// Names "C" + 11 hex digits + ".ZIP", counted up; with crowd, only those whose unseeded hash
// has its top 12 bits 0.
std::vector<std::string> hex_names(std::size_t n, bool crowd) {
  std::vector<std::string> names;
  char name[] = "C00000000000.ZIP";
  const std::string_view whole(name, sizeof name - 1);
  while (names.size() < n) {
    if (!crowd || quon::hash_name(whole, 0) >> 52 == 0) names.emplace_back(whole);
    // The next number, its hex digits counted up in place.
    for (int at = 11; at > 0; --at) {
      char& digit = name[at];
      digit = digit == '9' ? 'a' : digit == 'f' ? '0' : static_cast<char>(digit + 1);
      if (digit != '0') break;
    }
  }
  return names;
}

std::string file_name(std::size_t i) {
  constexpr std::size_t kDemo = sizeof kDemoNames / sizeof kDemoNames[0];
  if (!crafted_names.empty()) return crafted_names[i];
  if (demo_names && i < kDemo) return kDemoNames[i];
  char name[32];
  std::snprintf(name, sizeof name, "F%06zu.%s", i, kExtensions[i % 8]);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 8 ? argv[7] : "";
  if (argc != 7 && !(argc == 8 && (mode == "demo" || mode == "random" || mode == "uniform" ||
                                   mode == "crafted" || mode == "hex"))) {
    std::fprintf(stderr,
                 "usage: quon_loggen OUT LINES NAMES USERS DAYS SEED "
                 "[demo|random|uniform|crafted|hex]\n");
    return 2;
  }
  demo_names = mode == "demo";
  random_dates = mode == "random";
  uniform_names = mode == "uniform" || mode == "crafted" || mode == "hex";
  const std::size_t lines = std::strtoull(argv[2], nullptr, 10);
  const std::size_t names = std::max<std::size_t>(1, std::strtoull(argv[3], nullptr, 10));
  const std::size_t users = std::max<std::size_t>(1, std::strtoull(argv[4], nullptr, 10));
  const int days = std::max(1, std::atoi(argv[5]));
  std::uint64_t state = std::strtoull(argv[6], nullptr, 10);
  if (mode == "crafted" || mode == "hex") crafted_names = hex_names(names, mode == "crafted");

  // Zipf-like weights 1 / (rank + 1), drawn through the cumulative table.
  std::vector<double> cumulative(uniform_names ? 0 : names);
  double total = 0;
  for (std::size_t i = 0; i < cumulative.size(); ++i)
    cumulative[i] = total += 1.0 / static_cast<double>(i + 1);

  // The dates: from today back over `days` days, on the local calendar.
  std::vector<std::string> dates(static_cast<std::size_t>(days));
  const std::time_t now = std::time(nullptr);
  for (int d = 0; d < days; ++d) {
    std::time_t t = now - static_cast<std::time_t>(d) * 86400;
    std::tm local{};
    localtime_r(&t, &local);
    char text[48];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year + 1900);
    dates[static_cast<std::size_t>(d)] = text;
  }

  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<char> buffer(1 << 20);
  std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
  for (std::size_t n = 0; n < lines; ++n) {
    std::size_t file;
    if (uniform_names) {
      file = n < names ? n : static_cast<std::size_t>(next(state) % names);
    } else {
      const double pick = uniform(state) * total;
      file = std::min<std::size_t>(
          names - 1,
          static_cast<std::size_t>(std::lower_bound(cumulative.begin(), cumulative.end(), pick) -
                                   cumulative.begin()));
    }
    // Older lines first, as a log grows; or in no order.
    const std::size_t day =
        random_dates ? static_cast<std::size_t>(next(state) % static_cast<std::size_t>(days))
                     : static_cast<std::size_t>(days - 1) -
                           std::min<std::size_t>(static_cast<std::size_t>(days - 1),
                                                 n * static_cast<std::size_t>(days) /
                                                     std::max<std::size_t>(lines, 1));
    const bool upload = next(state) % 20 == 0;
    std::fprintf(out, "(%s),Caller %zu,%s,%llu,%s,Node %d,%d bps\r\n", upload ? "U" : "D",
                 next(state) % users, dates[day].c_str(),
                 static_cast<unsigned long long>(next(state) % 900000 + 1000),
                 file_name(file).c_str(), static_cast<int>(next(state) % 8 + 1),
                 static_cast<int>(next(state) % 2 ? 28800 : 14400));
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
