// A template filled by both layouts' passes: the standard layout's two passes through the DOS
// form of the first, and the four-column pass. Each pass writes one line for each line it reads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bulletin/bulletin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const quon::EntryTable table{{"A.ZIP", 120, 3},
                                      {"LONGER-NAME.ZIP", 42, 0},
                                      {"%%$$.ZIP", 7, 99},
                                      {"111111111111", 1, 1},
                                      {"CODER", 0, 5}};
  const std::string_view art(reinterpret_cast<const char*>(data), size);
  quon::MemorySource art_bytes(art);
  std::size_t lines_in = 0;
  {
    quon::LineReader count(art_bytes, 0, -1, 512);
    std::string_view line;
    while (count.next(line)) ++lines_in;
  }

  std::string first;
  std::size_t lines = 0;
  quon::LineReader reader(art_bytes, 0, -1, 512);
  quon::fill_first_pass(reader, table, [&](const std::string& line) {
    first += quon::to_dos_text(line);
    ++lines;
  });
  if (lines != lines_in) __builtin_trap();

  std::string second;
  quon::MemorySource first_bytes(first);
  quon::LineReader temp(first_bytes, 0, -1, 512);
  quon::fill_second_pass(temp, table, [&](const std::string& line) { second += line; });

  lines = 0;
  quon::LineReader again(art_bytes, 0, -1, 512);
  quon::fill_four_columns(again, table, [&](const std::string&) { ++lines; });
  if (lines != lines_in) __builtin_trap();
  return 0;
}
