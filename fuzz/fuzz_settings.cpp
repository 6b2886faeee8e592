// QUON.CFG as the run reads it, then the date limits of its two limit lines.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "run/run.h"
#include "text/dates.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quon::MemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
  // Blocks of 512 bytes let even a small input have lines that cross a block end.
  quon::LineReader file(source, 0, -1, 512);
  const quon::SettingsBlock settings = quon::read_settings(file);
  // The flag may be empty or one character, whatever the bytes held.
  if (settings.layout_flag.size() > 1) __builtin_trap();
  (void)quon::layout_line(settings);
  // The date is fixed, not read from the clock, so an input that traps does so again on any day.
  const quon::DateLimits limits =
      quon::set_date_limits(settings.limit1_spec, settings.limit2_spec,
                            quon::is_standard_layout(settings), quon::CivilDate{2026, 12, 22});
  // The earliest limit has to equal one of the two limits, not some third date; which of them is
  // earlier is not checked here.
  if (limits.earliest_limit != limits.limit1 && limits.earliest_limit != limits.limit2)
    __builtin_trap();
  return 0;
}
