// The download log scan, once in one range and once cut into many small ranges read in small
// blocks: both must give the same table.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tally/tally.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const quon::NameList names = quon::make_name_list({"sysop", "A"});
  static const quon::FileList files = quon::make_file_list({"*.GIF", "X.ZIP", "B*.*"});
  static const quon::DateLimits limits{"20260101", "20261201", "20260101"};
  const std::string_view log(reinterpret_cast<const char*>(data), size);

  quon::MemorySource whole(log);
  const quon::ScanResult one = quon::scan_download_log(whole, {names, files, limits});

  quon::ScanOptions options;
  options.threads = 4;
  options.min_range = 1;
  options.block = 7;
  quon::MemorySource again(log);
  const quon::ScanResult many = quon::scan_download_log(again, {names, files, limits}, options);

  if (one.table.size() != many.table.size()) __builtin_trap();
  for (std::size_t i = 0; i < one.table.size(); ++i) {
    const quon::DownloadEntry& a = one.table[i];
    const quon::DownloadEntry& b = many.table[i];
    if (a.name != b.name || a.count1 != b.count1 || a.count2 != b.count2) __builtin_trap();
    if (a.count1 < a.count2) __builtin_trap();  // limit1 is the earlier one here
  }
  return 0;
}
