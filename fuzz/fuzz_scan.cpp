// The download log scan, once as one range read in whole blocks and once cut into up to eight
// ranges read in small blocks, so that lines cross block ends and range ends, and long ones are
// gathered piece by piece: both must give the same table. Every 256th call, the first included,
// scans the ranges on three threads instead, which costs a hundred times more than the rest;
// counting calls rather than marking inputs keeps threaded inputs from crowding the corpus. The
// first byte sets the size of the small blocks and the vector width of the second scan.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tally/tally.h"

namespace {

bool same(const quon::EntryTable& a, const quon::EntryTable& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name() != b[i].name() || a[i].count1 != b[i].count1 || a[i].count2 != b[i].count2)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const quon::NameList names = quon::make_name_list({"sysop", "A"});
  static const quon::FileList files = quon::make_file_list({"*.GIF", "X.ZIP", "B*.*"});
  static const quon::DateLimits limits{"20260101", "20261201", "20260101"};
  if (size == 0) return 0;
  static unsigned calls = 0;
  const bool threaded = calls++ % 256 == 0;
  const std::string_view log(reinterpret_cast<const char*>(data + 1), size - 1);
  const quon::ScanRules rules{names, files, limits};

  quon::ScanOptions whole;
  whole.block = 4096;
  quon::MemorySource source(log);
  const quon::ScanResult one = quon::scan_download_log(source, rules, whole);
  for (const quon::DownloadEntry& e : one.table) {
    if (e.count1 < e.count2) __builtin_trap();  // limit1 is the earlier one here
  }

  quon::ScanOptions small;
  // Mostly blocks about a line long; a quarter of tiny ones, where every line comes in pieces.
  small.block = data[0] % 4 == 0 ? 1 + data[0] % 5 : 24 + data[0] % 64;
  small.min_range = 1;
  if (threaded) small.threads = 3;
  // The lines looked at with another vector width than the first scan's, the plain walk
  // included: every width gives the same table.
  static const quon::detail::Vectors widest = quon::detail::widest_vectors();
  const unsigned width = (data[0] >> 2) % (static_cast<unsigned>(widest) + 1);
  small.vectors = static_cast<quon::detail::Vectors>(width);
  const quon::ScanResult pieces = quon::scan_download_log(source, rules, small);
  if (!same(one.table, pieces.table)) __builtin_trap();
  return 0;
}
