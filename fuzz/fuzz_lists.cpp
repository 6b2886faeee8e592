// NAME.LST and FILE.LST from the same bytes, then every entry asked of its own list: a name is
// always listed, and an exact file entry always excluded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "exclude/exclude.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  quon::DosReader name_file = quon::DosReader::from_bytes(bytes);
  quon::DosReader file_file = quon::DosReader::from_bytes(bytes);
  const quon::NameList names = quon::load_name_list(name_file);
  const quon::FileList files = quon::load_file_list(file_file);
  for (const std::string& name : names.entries) {
    if (!quon::name_listed(name, names)) __builtin_trap();
  }
  for (const quon::FileEntry& entry : files.entries) {
    std::string candidate = entry.text;
    const bool excluded = quon::file_excluded(candidate, files);
    if (!entry.pattern && !excluded) __builtin_trap();
    // The candidate is only ever cut.
    if (entry.text.compare(0, candidate.size(), candidate) != 0) __builtin_trap();
  }
  // Each line of the input as a log's file field.
  std::string line;
  quon::DosReader lines = quon::DosReader::from_bytes(bytes);
  while (lines.read_line(line)) {
    std::string candidate = line;
    (void)quon::file_excluded(candidate, files);
    (void)quon::name_listed(line, names);
  }
  return 0;
}
