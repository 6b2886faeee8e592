/*
 * Fills the settings by position: the first line read is the log path and the sixth the layout
 * flag, with no key names in the file. The layout then hangs on one letter, Y or y for standard,
 * and all else, an absent sixth line included, gives extended.
 */
#include "run/settings.h"

#include "text/text.h"

namespace quon {

SettingsBlock read_settings(LineReader& file) {
  SettingsBlock settings;
  std::string* const fields[] = {&settings.log_path,      &settings.output_path,
                                 &settings.template_path, &settings.limit1_spec,
                                 &settings.limit2_spec,   &settings.layout_flag};
  std::string line;
  for (std::string* field : fields) {
    // A file that ends early keeps the fields filled so far, and lines tells how many those were.
    if (!file.read_line(line)) break;
    truncate_at(truncate_at(line, '\n'), '\0');
    *field = line;
    ++settings.lines;
  }
  if (!settings.layout_flag.empty()) settings.layout_first = settings.layout_flag[0];
  if (settings.layout_flag.size() > 1) settings.layout_flag.resize(1);
  return settings;
}

bool is_standard_layout(const SettingsBlock& settings) {
  return !settings.layout_flag.empty() && upcase(settings.layout_flag[0]) == 'Y';
}

Layout layout_of(const SettingsBlock& settings) {
  return is_standard_layout(settings) ? Layout::standard : Layout::extended;
}

std::string layout_line(const SettingsBlock& settings) {
  return is_standard_layout(settings) ? "Standard bullet selected (2 cols)...\n"
                                      : "Extended bullet selected (4 cols)...\n";
}

}  // namespace quon
