// Sections of a text file read by several threads: a section of `count`
// records (counted pieces, as LineReader and the readers' next_counted
// deliver them) is read a window at a time, each window cut into chunks at
// line starts; the records of every chunk are counted in parallel, the
// prefix sums give each chunk the number of its first record, and the chunks
// are then parsed in parallel straight into the final tables.
//
// The parallel parse never writes a log entry. When a chunk fails, the serial
// loop of the reader takes over at the start of the earliest failing chunk
// (the reader positioned there, with its line number from the newline counts)
// and writes the error exactly as a single thread would; the same for a file
// that ends before the section does. A window without a line end (a line
// longer than the window) is left to the serial loop as well.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/io/binio.h"
#include "core/io/textio.h"
#include "core/parallel.h"

namespace lumo {

namespace text_chunks {

// When the parallel path is taken and how finely it cuts: sections with less
// than min_bytes left in the file, and runs on one thread, stay serial.
// LUMO_TEST_TEXT_CHUNK=<bytes> (tests only) sets the chunk size and takes
// the parallel path for every size of file.
struct Settings {
  int64_t min_bytes;
  int64_t chunk_bytes;
};
Settings settings();

// One line-aligned piece of a window.
struct Chunk {
  const char* b = nullptr;
  const char* e = nullptr;
  int64_t pos = 0;          // file offset of b
  int64_t line_before = 0;  // lines of the file before b
  int64_t records = 0;      // counted pieces in [b, e)
  int64_t lines = 0;        // lines that start in [b, e)
  int64_t first = 0;        // section index of the chunk's first record
  int64_t take = 0;         // records of the section in the chunk
  bool failed = false;
  const char* stop = nullptr;  // end of the last record taken
  int64_t stop_lines = 0;      // lines started in [b, stop)
};

// End of the piece that starts at p, by the LineReader rule: at its line
// feed, or after `piece` bytes of a longer line.
inline const char* piece_end(const char* p, const char* e, size_t piece) {
  const size_t avail = static_cast<size_t>(e - p);
  const size_t lim = avail < piece ? avail : piece;
  const void* nl = std::memchr(p, '\n', lim);
  return nl ? static_cast<const char*>(nl) + 1 : p + lim;
}

// A counted piece starts with neither a line feed nor "#".
inline bool counted(const char* p) { return *p != '\n' && *p != '#'; }

// Records and lines of a chunk.
void count_chunk(Chunk& c, size_t piece);

// Calls f(b, e, index) for each record the chunk takes, in order; on the
// first false the chunk is marked failed. Sets stop and stop_lines.
template <class F>
bool for_each_record(Chunk& c, size_t piece, F&& f) {
  const char* p = c.b;
  int64_t lines = 0, k = 0;
  bool line_start = true;
  while (k < c.take && p < c.e) {
    const char* q = piece_end(p, c.e, piece);
    if (line_start) ++lines;
    line_start = q[-1] == '\n';
    if (counted(p)) {
      if (!f(p, q, c.first + k)) {
        c.failed = true;
        return false;
      }
      ++k;
    }
    p = q;
  }
  c.stop = p;
  c.stop_lines = lines;
  return true;
}

// Runs f(chunk) over the chunks in parallel.
template <class F>
void parallel_chunks(std::vector<Chunk>& chunks, F&& f) {
  parallel_ranges(static_cast<int64_t>(chunks.size()), 1, [&](int64_t a, int64_t b) {
    for (int64_t k = a; k < b; ++k) f(chunks[static_cast<size_t>(k)], k);
  });
}

// Index of the earliest failed chunk, or -1.
inline int64_t first_failed(const std::vector<Chunk>& chunks) {
  for (size_t k = 0; k < chunks.size(); ++k)
    if (chunks[k].failed) return static_cast<int64_t>(k);
  return -1;
}

// Cuts [b, e) (file offset pos, line_before lines before it) into chunks of
// about chunk_bytes at line starts, and counts them in parallel.
void cut_and_count(std::vector<Chunk>& chunks, const char* b, const char* e, int64_t pos, int64_t line_before, int64_t chunk_bytes,
                   size_t piece);

// Sizes the reader's window for `threads` threads: 4 chunks per thread,
// 4 to 64 MB. A window is read (by several threads), counted and parsed
// before the next one is read, so a small window reads no more past the end
// of a section than it needs, and keeps the bytes warm in the cache between
// the count and the parse.
inline void prepare_window(TextWindow& w, const Settings& s, int threads, int64_t size) {
  const int64_t wbytes = std::clamp<int64_t>(s.chunk_bytes * 4 * threads, std::min<int64_t>(4 << 20, s.chunk_bytes * 64),
                                             int64_t{64} << 20);
  const size_t wsize = static_cast<size_t>(std::min(wbytes, size));
  if (w.buf.size() != wsize) {
    w.buf.resize(wsize);
    w.len = 0;
  }
}

// The bytes of the file from pos on in the window, [b, e) up to the last
// line end it holds (or to the end of the file, eof set). What the window
// holds of the file from pos on is kept: used where it is when it fills half
// the window or more, else moved to the front and the rest of the window
// read. False when nothing could be read or the window holds no line end.
inline bool view_window(LineReader& r, TextWindow& w, int64_t pos, int64_t size, const char*& b, const char*& e,
                        bool& eof) {
  size_t n = 0;
  const unsigned char* base = w.buf.data();
  const bool held = w.len > 0 && pos >= w.pos && pos < w.pos + static_cast<int64_t>(w.len);
  const size_t keep = held ? static_cast<size_t>(w.pos + static_cast<int64_t>(w.len) - pos) : 0;
  if (2 * keep >= w.buf.size()) {
    base = w.buf.data() + (pos - w.pos);
    n = keep;
  } else {
    if (keep > 0) std::memmove(w.buf.data(), w.buf.data() + (pos - w.pos), keep);
    n = keep + r.read_raw(pos + static_cast<int64_t>(keep), w.buf.data() + keep, w.buf.size() - keep);
    w.pos = pos;
    w.len = n;
  }
  b = reinterpret_cast<const char*>(base);
  eof = pos + static_cast<int64_t>(n) >= size;
  e = b + n;
  if (!eof) {
    while (e > b && e[-1] != '\n') --e;
  }
  return n > 0 && e > b;
}

// Reads records from .. count-1 of the section that starts at the reader's
// position. window(chunks) parses the chunks of one window (those holding
// records of the section, their first and take set) and returns the index of
// the earliest chunk the serial loop must take over from, or -1.
// serial(from) is the reader's own loop from record `from` on, the reader
// positioned at that record. After success the reader stands after the
// section's last record, as after the serial loop.
template <class WindowFn, class Serial>
bool read_section(LineReader& r, int64_t from, int64_t count, WindowFn&& window, Serial&& serial) {
  if (from >= count) return serial(from);
  const Settings s = settings();
  const int threads = thread_limit();
  const int64_t size = r.file_size();
  if (threads <= 1 || !r.at_line_start() || size - r.tell() < s.min_bytes) return serial(from);
  const size_t piece = r.piece();
  TextWindow& w = r.window();
  prepare_window(w, s, threads, size);
  std::vector<Chunk> chunks;
  int64_t pos = r.tell(), line = r.line_number(), next = from;
  for (;;) {
    const char *b = nullptr, *e = nullptr;
    bool eof = false;
    if (!view_window(r, w, pos, size, b, e, eof)) {
      // Nothing read, or no line end in a whole window.
      r.seek(pos, line);
      return serial(next);
    }
    cut_and_count(chunks, b, e, pos, line, s.chunk_bytes, piece);
    // The chunks that hold records of the section.
    int64_t running = next, lines = 0;
    size_t used = 0;
    for (Chunk& c : chunks) {
      lines += c.lines;
      if (running >= count) continue;
      c.first = running;
      c.take = std::min(c.records, count - running);
      running += c.take;
      ++used;
    }
    chunks.resize(used);
    if (used > 0) {
      const int64_t k = window(chunks);
      if (k >= 0) {
        r.seek(chunks[static_cast<size_t>(k)].pos, chunks[static_cast<size_t>(k)].line_before);
        return serial(chunks[static_cast<size_t>(k)].first);
      }
    }
    if (running >= count) {
      Chunk& c = chunks[used - 1];
      if (!c.stop) for_each_record(c, piece, [](const char*, const char*, int64_t) { return true; });
      r.seek(c.pos + (c.stop - c.b), c.line_before + c.stop_lines);
      return true;
    }
    if (eof) {
      // The file ends inside the section: the serial loop says where.
      const Chunk& c = used > 0 ? chunks[used - 1] : Chunk{};
      if (used > 0)
        r.seek(c.pos, c.line_before);
      else
        r.seek(pos + (e - b), line + lines);
      return serial(used > 0 ? c.first : running);
    }
    pos += e - b;
    line += lines;
    next = running;
  }
}

// Passes over the next n records (counted pieces) from the reader's
// position on the calling thread, the line ends found with memchr in windows
// of the file (the reader's own loop copies every piece). Answers the
// records passed: n, or fewer when the file ends first (the reader then at
// its end). The reader stands after the last record passed, with the line
// number the reader's own loop would have there.
int64_t pass_records(LineReader& r, int64_t n);

// Moves the reader over the whole chunks ahead of it that cannot hold
// `text` (a line of its own, without a line feed), counting their lines, so
// that the reader's own search loop, run next, starts at the first chunk in
// which text occurs, or at the last chunk of the file when it occurs in
// none. The loop still decides what matches (a counted piece holding text):
// a chunk is passed over only when text occurs nowhere in its bytes, and
// then no piece of it can hold text.
void skip_to_text(LineReader& r, std::string_view text);

}  // namespace text_chunks

}  // namespace lumo
