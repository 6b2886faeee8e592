// The download log scan, once as one range read in whole blocks and once cut into small blocks,
// so that lines cross block ends and long ones are gathered piece by piece: both must give the
// same table. One input in sixteen (by its first byte) is also cut into many ranges scanned by
// threads, which costs far more than the rest.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tally/tally.h"

namespace {

bool same(const quon::EntryTable& a, const quon::EntryTable& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].count1 != b[i].count1 || a[i].count2 != b[i].count2)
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
  const bool threaded = (data[0] & 0x0f) == 0;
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
  small.block = 1 + data[0] % 13;
  if (threaded) {
    small.threads = 4;
    small.min_range = 1;
  }
  const quon::ScanResult pieces = quon::scan_download_log(source, rules, small);
  if (!same(one.table, pieces.table)) __builtin_trap();
  return 0;
}
