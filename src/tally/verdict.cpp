/*
 * Reads a date's first ten characters as MM-DD-YYYY and tests month, day and leap year, ignoring
 * what follows them.
 */
#include "tally/verdict.h"

namespace quon {

bool is_calendar_day(std::string_view date) {
  if (date.size() < 10 || date[2] != '-' || date[5] != '-') return false;
  int values[3] = {};
  const std::size_t starts[3] = {0, 3, 6};
  const std::size_t lengths[3] = {2, 2, 4};
  for (int k = 0; k < 3; ++k) {
    for (std::size_t i = 0; i < lengths[k]; ++i) {
      const char c = date[starts[k] + i];
      if (c < '0' || c > '9') return false;
      values[k] = values[k] * 10 + (c - '0');
    }
  }
  const int month = values[0], day = values[1], year = values[2];
  if (month < 1 || month > 12 || day < 1) return false;
  // February has 29 here, so one table serves for leap and common years; the last test then
  // refuses 02-29-1900 but takes 02-29-2000.
  static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day > kDays[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return !(month == 2 && day == 29 && !leap);
}

}  // namespace quon
