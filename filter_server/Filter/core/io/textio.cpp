#include "core/io/textio.h"

#include <cstring>

namespace lumo {

bool LineReader::refill() {
  // Keep the unread tail at the front, then fill the rest of the buffer.
  // The buffer is sized once, so a refill never clears memory.
  constexpr size_t kChunk = 1 << 20;
  if (buf_.size() < kChunk) buf_.resize(kChunk);
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
    buf_file_pos_ += static_cast<int64_t>(pos_);
    len_ -= pos_;
    pos_ = 0;
  }
  if (len_ >= buf_.size()) return false;
  size_t got = f_.read_some(buf_.data() + len_, buf_.size() - len_);
  len_ += got;
  return got > 0;
}

bool LineReader::next(std::string& piece) {
  piece.clear();
  if (!f_.is_open()) return false;
  for (;;) {
    size_t avail = len_ - pos_;
    size_t limit = avail < piece_ ? avail : piece_;
    const char* start = buf_.data() + pos_;
    const void* nl = limit ? std::memchr(start, '\n', limit) : nullptr;
    if (nl) {
      size_t n = static_cast<size_t>(static_cast<const char*>(nl) - start) + 1;
      piece.assign(start, n);
      pos_ += n;
      count(true);
      return true;
    }
    if (avail >= piece_) {
      piece.assign(start, piece_);
      pos_ += piece_;
      count(false);  // a line feed within the piece would have ended it
      return true;
    }
    if (!refill()) {
      if (len_ == pos_) return false;
      piece.assign(buf_.data() + pos_, len_ - pos_);
      pos_ = len_;
      count(false);  // the last line of a file without a final line feed
      return true;
    }
  }
}

bool LineReader::seek(int64_t pos, int64_t line_no) {
  line_no_ = line_no;
  at_line_start_ = true;
  pos_ = len_ = 0;
  if (pos > 0) {
    char before = '\n';
    if (!f_.seek(pos - 1) || f_.read_some(&before, 1) != 1) return false;
    at_line_start_ = before == '\n';
  }
  buf_file_pos_ = pos;
  return f_.seek(pos);
}

void chomp(std::string& s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  if (!s.empty() && s.back() == '\r') s.pop_back();
}

size_t skip_blanks(const std::string& s, size_t from) {
  while (from < s.size() && (s[from] == ' ' || s[from] == '\t')) ++from;
  return from;
}

}  // namespace lumo
