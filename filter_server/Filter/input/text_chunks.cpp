#include "input/text_chunks.h"

#include <cstdlib>
#include <string>

namespace lumo {

namespace text_chunks {

Settings settings() {
  // Below a few megabytes the serial loop is done before threads would
  // have started; chunks of 256 KB keep the count pass and the parse of one
  // chunk in the cache-friendly range while giving every thread several
  // (larger chunks measured slower on 8 threads: the last chunks of a
  // window keep a few threads busy while the others wait).
  Settings s{int64_t{4} << 20, int64_t{256} << 10};
  if (const char* t = std::getenv("LUMO_TEST_TEXT_CHUNK")) {
    const long long v = std::atoll(t);
    if (v > 0) {
      s.min_bytes = 0;
      s.chunk_bytes = v;
    }
  }
  return s;
}

void count_chunk(Chunk& c, size_t piece) {
  const char* p = c.b;
  int64_t records = 0, lines = 0;
  while (p < c.e) {
    const void* nl = std::memchr(p, '\n', static_cast<size_t>(c.e - p));
    const char* le = nl ? static_cast<const char*>(nl) + 1 : c.e;
    ++lines;
    if (static_cast<size_t>(le - p) <= piece) {
      records += counted(p) ? 1 : 0;
    } else {
      for (const char* q = p; q < le; q = piece_end(q, le, piece)) records += counted(q) ? 1 : 0;
    }
    p = le;
  }
  c.records = records;
  c.lines = lines;
}

void cut_and_count(std::vector<Chunk>& chunks, const char* b, const char* e, int64_t pos, int64_t line_before, int64_t chunk_bytes,
                   size_t piece) {
  chunks.clear();
  const char* p = b;
  while (p < e) {
    const char* q = e;
    if (e - p > chunk_bytes) {
      const void* nl = std::memchr(p + chunk_bytes - 1, '\n', static_cast<size_t>(e - (p + chunk_bytes - 1)));
      q = nl ? static_cast<const char*>(nl) + 1 : e;
    }
    Chunk c;
    c.b = p;
    c.e = q;
    c.pos = pos + (p - b);
    chunks.push_back(c);
    p = q;
  }
  parallel_chunks(chunks, [&](Chunk& c, int64_t) { count_chunk(c, piece); });
  int64_t lines = line_before;
  for (Chunk& c : chunks) {
    c.line_before = lines;
    lines += c.lines;
  }
}

int64_t pass_records(LineReader& r, int64_t n) {
  int64_t k = 0;
  std::string piece_text;
  // Inside a line (after a piece of a long one): its pieces one by one.
  while (k < n && !r.at_line_start()) {
    if (!r.next(piece_text)) return k;
    if (counted(piece_text.data())) ++k;
  }
  if (k >= n) return k;
  const int64_t size = r.file_size();
  const size_t piece = r.piece();
  TextWindow& w = r.window();
  prepare_window(w, settings(), 1, size);
  int64_t pos = r.tell(), line = r.line_number();
  while (k < n && pos < size) {
    const char *b = nullptr, *e = nullptr;
    bool eof = false;
    if (!view_window(r, w, pos, size, b, e, eof)) {
      // Nothing read, or a line longer than the window: piece by piece.
      r.seek(pos, line);
      while (k < n && r.next(piece_text))
        if (counted(piece_text.data())) ++k;
      return k;
    }
    const char* p = b;
    bool line_start = true;
    while (p < e && k < n) {
      const char* q = piece_end(p, e, piece);
      if (line_start) ++line;
      line_start = q[-1] == '\n';
      if (counted(p)) ++k;
      p = q;
    }
    pos += p - b;
    if (eof && p >= e) break;
  }
  r.seek(pos, line);
  return k;
}

void skip_to_text(LineReader& r, std::string_view text) {
  const Settings s = settings();
  const int threads = thread_limit();
  const int64_t size = r.file_size();
  if (text.empty() || threads <= 1 || !r.at_line_start() || size - r.tell() < s.min_bytes) return;
  TextWindow& w = r.window();
  prepare_window(w, s, threads, size);
  std::vector<Chunk> chunks;
  int64_t pos = r.tell(), line = r.line_number();
  for (;;) {
    const char *b = nullptr, *e = nullptr;
    bool eof = false;
    if (!view_window(r, w, pos, size, b, e, eof)) break;
    cut_and_count(chunks, b, e, pos, line, s.chunk_bytes, r.piece());
    LowestIndex first(static_cast<int64_t>(chunks.size()));
    parallel_chunks(chunks, [&](Chunk& c, int64_t k) {
      if (first.passed(k)) return;
      const std::string_view bytes(c.b, static_cast<size_t>(c.e - c.b));
      if (bytes.find(text) != std::string_view::npos) first.offer(k);
    });
    const int64_t k = first.lowest();
    if (k < static_cast<int64_t>(chunks.size()) || eof) {
      // The chunk where text occurs first, or the file's last one.
      const Chunk& c = chunks[static_cast<size_t>(k < static_cast<int64_t>(chunks.size()) ? k : k - 1)];
      pos = c.pos;
      line = c.line_before;
      break;
    }
    pos += e - b;
    line = chunks.back().line_before + chunks.back().lines;
  }
  r.seek(pos, line);
}

}  // namespace text_chunks

}  // namespace lumo
