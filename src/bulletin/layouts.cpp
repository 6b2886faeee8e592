#include "bulletin/bulletin.h"
#include "bulletin/output_file.h"

namespace quon {
namespace {

// "Could not <what> <path>, exiting..."
[[noreturn]] void fail(std::string_view what, std::string_view path) {
  throw Failure{"Could not " + std::string(what) + " " + std::string(path) + ", exiting..."};
}

[[noreturn]] void could_not_find(std::string_view path) {
  fail("find", path);
}
[[noreturn]] void could_not_write(std::string_view path) {
  fail("write", path);
}
[[noreturn]] void could_not_read(std::string_view path) {
  fail("read", path);
}

const std::string kCreditMissing = "hey..please..put the string CODER in yur ansi\n";

}  // namespace

bool fill_first_pass(DosReader& art, const EntryTable& table, const LineSink& sink) {
  bool credit_seen = false;
  std::size_t cursor = 0;
  std::string line;
  while (art.read_line(line)) {
    fill_credit(line, credit_seen);
    fill_column(line, kColumnTokens[0], table, cursor, SortKey::count1);
    sink(line);
  }
  return credit_seen;
}

void fill_second_pass(DosReader& first_pass, const EntryTable& table, const LineSink& sink) {
  std::size_t cursor = 0;
  std::string line;
  while (first_pass.read_line(line)) {
    fill_column(line, kColumnTokens[1], table, cursor, SortKey::count2);
    sink(line);
  }
}

bool fill_four_columns(DosReader& art, const EntryTable& table, const LineSink& sink) {
  bool credit_seen = false;
  std::size_t cursors[4] = {0, 15, 30, 45};
  std::string line;
  while (art.read_line(line)) {
    fill_credit(line, credit_seen);
    for (int column = 0; column < 4; ++column)
      fill_column(line, kColumnTokens[column], table, cursors[column], SortKey::count1);
    sink(line);
  }
  return credit_seen;
}

void write_standard_bulletin(const BulletinJob& job, EntryTable& table, Console& console) {
  const std::string temp_path(kTempPath);
  console.out("Creating " + job.output_path + "...\n");
  DosReader art;
  if (!art.open(job.template_path)) could_not_find(job.template_path);
  DosWriter temp;
  if (!temp.create(temp_path)) could_not_find(temp_path);
  console.out("Sorting Column one...\n");
  rank_entries(table, SortKey::count1);
  console.out("Writting..\n");

  const bool credit_seen =
      fill_first_pass(art, table, [&temp](const std::string& line) { temp.write(line); });
  if (art.status() == ReadStatus::failed) could_not_read(job.template_path);
  if (!credit_seen) {
    temp.finish();
    throw Failure{kCreditMissing};
  }
  const bool limits_differ = job.limits.limit1 != job.limits.limit2;
  if (limits_differ) {
    console.out("Sorting Column two...\n");
    rank_entries(table, SortKey::count2);
  }
  art.close();
  if (!temp.finish()) could_not_write(temp_path);
  if (limits_differ) console.out("Writting...\n");

  OutputFile bulletin;
  if (!bulletin.create(job.output_path)) could_not_find(job.output_path);
  DosReader first_pass;
  if (!first_pass.open(temp_path)) could_not_find(temp_path);
  fill_second_pass(first_pass, table,
                   [&bulletin](const std::string& line) { bulletin.write(line); });
  if (first_pass.status() == ReadStatus::failed) could_not_read(temp_path);
  if (!bulletin.commit()) could_not_write(job.output_path);
}

void write_extended_bulletin(const BulletinJob& job, EntryTable& table, Console& console) {
  DosReader art;
  if (!art.open(job.template_path)) could_not_find(job.template_path);
  OutputFile bulletin;
  if (!bulletin.create(job.output_path)) could_not_find(job.output_path);
  console.out("Creating " + job.output_path + "...\n");
  console.out("Sorting Infos...\n");
  rank_entries(table, SortKey::count1);
  console.out("Writting..\n");

  const bool credit_seen =
      fill_four_columns(art, table, [&bulletin](const std::string& line) { bulletin.write(line); });
  if (art.status() == ReadStatus::failed) could_not_read(job.template_path);
  if (!credit_seen) console.err(kCreditMissing);
  if (!bulletin.commit()) could_not_write(job.output_path);
}

}  // namespace quon
