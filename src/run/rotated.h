#pragma once
// A log and its rotated files, as logrotate names them beside it: LOG.N and LOG.N.gz (N from 1
// up, the highest the oldest), and LOG-DATE, LOG-DATE.gz, where DATE is digits and dashes that
// begin with a year of four digits (YYYY, YYYYMM, YYYYMMDD, YYYYMMDDHH, YYYY-MM-DD,
// YYYYMMDD-SECONDS: logrotate's dateext with any dateformat that begins with the year), ordered
// by its digits padded with zeros to eight. Nothing else that only looks rotated is one.

#include <string>
#include <vector>

namespace quon {

// The rotated files of the log at path and the log itself, oldest first: the dated files by
// their dates (two of the same digits by name), then the numbered ones from the highest, then the
// log. Where LOG.N and LOG.N.gz, or LOG-DATE and LOG-DATE.gz, are both there (gzip at work on
// it), the plain one is read. names: the directory's entries.
std::vector<std::string> rotated_logs(const std::string& path,
                                      const std::vector<std::string>& names);
// The same, from the directory as it is.
std::vector<std::string> rotated_logs(const std::string& path);

}  // namespace quon
