// Any bytes read as a gzip log, and a gzip stream of them cut anywhere: every read either gives
// bytes or fails with the place it broke; a whole stream gives back what it holds.
#include <zlib.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/gzip_source.h"

namespace {

std::string read_all(quon::GzipSource& source, bool& failed) {
  std::string out;
  char block[700];
  failed = false;
  for (;;) {
    const ssize_t got = source.read_at(block, sizeof block, out.size());
    if (got < 0) {
      failed = true;
      if (source.damage().empty() && errno == 0) std::abort();
      return out;
    }
    if (got == 0) return out;
    out.append(block, static_cast<std::size_t>(got));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    quon::MemorySource raw(bytes);
    quon::GzipSource source(raw);
    bool failed = false;
    (void)read_all(source, failed);
  }
  // The bytes compressed, then cut at a place the first byte chooses.
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  std::string gz(deflateBound(&z, static_cast<uLong>(size)) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(size);
  z.next_out = reinterpret_cast<Bytef*>(gz.data());
  z.avail_out = static_cast<uInt>(gz.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  gz.resize(z.total_out);
  deflateEnd(&z);
  quon::MemorySource whole_bytes(gz);
  quon::GzipSource whole(whole_bytes);
  bool failed = false;
  if (read_all(whole, failed) != bytes || failed) std::abort();
  const std::size_t cut = size == 0 ? 0 : data[0] % gz.size();
  const std::string part = gz.substr(0, cut);
  quon::MemorySource cut_bytes(part);
  quon::GzipSource cut_source(cut_bytes);
  (void)read_all(cut_source, failed);
  if (!failed) std::abort();  // a cut stream never reads as whole
  return 0;
}
