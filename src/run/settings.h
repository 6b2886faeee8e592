#pragma once
// The settings file QUON.CFG: its six lines read into the SettingsBlock, and the layout they
// choose.

#include <cstddef>
#include <string>

#include "text/dos_text.h"
#include "vocabulary/vocabulary.h"

namespace quon {

struct SettingsBlock {
  std::string log_path;
  std::string output_path;
  std::string template_path;
  std::string limit1_spec;
  std::string limit2_spec;
  std::string layout_flag;  // only its first character
  std::size_t lines = 0;    // lines the file had, up to six
  char layout_first = 0;    // the sixth line's first byte, 0 when it has none
};

// Reads the six lines of the settings file; each line, whatever its length, is its field (line
// end cut, and cut at a zero byte); missing lines leave their fields empty.
SettingsBlock read_settings(LineReader& file);

// True when the layout flag begins with Y or y.
bool is_standard_layout(const SettingsBlock& settings);
Layout layout_of(const SettingsBlock& settings);
// "Standard bullet selected (2 cols)..." or "Extended bullet selected (4 cols)...", as a line.
std::string layout_line(const SettingsBlock& settings);

}  // namespace quon
