/*
 * Runs the bulletin's passes with the dry flag set, examines each file of the log again line by
 * line, and prints one report made from both. Everything gathers in a single CheckFacts, and the
 * order matters: the file names are explained only after the logs are examined, the table is moved
 * only after the bulletin's passes have used it, and a stop for strict comes after the report is
 * out.
 */
#include "run/check.h"

#include "bulletin/bulletin.h"
#include "run/run.h"
#include "tally/log_end.h"
#include "tally/log_report.h"

namespace quon {
namespace {

// For each name asked about: the FILE.LST entry that leaves it out, and the exact entries equal
// to it but for letter case, each with its line as written.
void explain_file_list(const FileList& files, const ListFacts& facts, CheckFacts& out) {
  const auto as_written = [&](std::size_t k) -> EntryLines::value_type {
    return {k < facts.lines.size() ? facts.lines[k] : files.entries[k].text, k + 1};
  };
  // Each file of the log is examined for the same names, so the first file's list serves for all.
  // One element is pushed per name to each of the three lists, even an empty one, because the
  // report looks them up by the name's index.
  for (const NameReport& asked : out.logs.front().log.names) {
    EntryLines leaving;
    if (const auto k = entry_leaving_out(asked.name, files)) leaving.push_back(as_written(*k));
    EntryLines cases;
    for (const std::size_t k : entries_but_for_case(asked.name, files))
      cases.push_back(as_written(k));
    EntryLines blanks;
    for (const std::size_t k : entries_but_for_blanks(asked.name, files))
      blanks.push_back(as_written(k));
    out.leaving_out.push_back(std::move(leaving));
    out.same_but_case.push_back(std::move(cases));
    out.same_but_blanks.push_back(std::move(blanks));
  }
}

}  // namespace

void report_check(Board& board, Scanned& scanned, RunWorld& world, RunConsole& console) {
  CheckFacts facts;
  BulletinJob job = bulletin_job(board, scanned, world, console);
  job.dry = true;
  job.shown = &facts.shown;
  // The job keeps only a pointer to this string, so it must outlive write_bulletin; the preview
  // below is handed it too.
  std::string bytes;
  job.bytes = &bytes;
  write_bulletin(job, board.settings, scanned.table, console);
  facts.forms = job.forms;

  const ScanRules rules{board.names, board.files, scanned.limits, date_key_of(scanned.today)};
  ScanOptions options;
  options.threads = world.threads;
  // scanned.files is indexed in step with board.logs. A rotated file may be closed by now, hence
  // the open, and it must stay open until the end mark has been looked for.
  for (std::size_t f = 0; f < board.logs.size(); ++f) {
    LogFile& file = *board.logs[f];
    file.open();
    CheckFacts::LogFacts& log = facts.logs.emplace_back();
    log.path = file.path;
    log.log = examine_log(file.source(), rules, world.options.names, options);
    log.bytes_unread = scanned.files[f].unread;
    if (log.log.end_mark) end_mark_at(file.source(), log.end_mark, log.bytes_unread);
    file.close();
  }
  explain_file_list(board.files, board.file_facts, facts);
  facts.settings_path = board.settings_path;
  facts.settings = board.settings;
  facts.name_list = board.name_facts;
  facts.file_list = board.file_facts;
  facts.limits = scanned.limits;
  facts.today = scanned.today;
  facts.zone = scanned.zone;
  facts.table = std::move(scanned.table);  // a move keeps the entries the places point to
  // Taken after the bulletin's passes and the examination, so that warnings given during them are
  // in the report.
  facts.warnings = console.warnings();
  world.console.out(format_check_report(facts));
  if (world.options.preview) {
    world.console.out("\nThe bulletin as a caller sees it:\n");
    preview_bulletin(board, scanned, world, console, &bytes);
  }
  console.stop_if_warned(world.options.strict);
}

}  // namespace quon
