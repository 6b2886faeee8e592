// NAME.LST and FILE.LST from the same bytes, then every entry asked of its own list: a name is
// always listed, and an exact file entry always excluded; the first lines of the bytes as a log's
// fields.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "exclude/exclude.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  quon::MemorySource source(bytes);
  // Small blocks: inputs are small, and lines then cross block ends.
  quon::LineReader name_file(source, 0, -1, 512);
  quon::LineReader file_file(source, 0, -1, 512);
  const quon::NameList names = quon::load_name_list(name_file);
  const quon::FileList files = quon::load_file_list(file_file);
  for (const std::string& name : names.entries) {
    if (!quon::name_listed(name, names)) __builtin_trap();
  }
  // The first entries only: every one is matched against the whole list.
  for (std::size_t k = 0; k < files.entries.size() && k < 8; ++k) {
    const quon::FileEntry& entry = files.entries[k];
    const quon::FileVerdict verdict = quon::file_excluded(entry.text, files);
    if (!entry.pattern && !verdict.excluded) __builtin_trap();
    // The name is only ever cut.
    if (verdict.tallied_length > entry.text.size()) __builtin_trap();
  }
  // The first lines of the input as a log's file and user fields.
  std::string line;
  quon::LineReader lines(source, 0, -1, 512);
  for (int n = 0; n < 8 && lines.read_line(line); ++n) {
    (void)quon::file_excluded(line, files);
    (void)quon::name_listed(line, names);
  }
  return 0;
}
