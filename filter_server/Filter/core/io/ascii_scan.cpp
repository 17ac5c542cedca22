#include "core/io/ascii_scan.h"

#include "core/filter_log.h"

namespace lumo {

namespace ascii_scan {

namespace {

const char* complaint(Bad why) {
  switch (why) {
    case Bad::not_integer: return "is not an integer";
    case Bad::not_number: return "is not a number";
    case Bad::not_finite: return "is not a finite number";
    case Bad::out_of_range: return "is out of range";
    case Bad::none: break;
  }
  return "is a number";
}

// The field as it can stand in a log line: bytes outside printable ASCII
// are shown as \xHH; a field of more than 64 bytes is shown by its start.
std::string printable(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  const size_t n = text.size() < 64 ? text.size() : 64;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (n < text.size()) out += "...";
  return out;
}

}  // namespace

void report_bad_number(const std::string& file, int64_t line, int field, const char* what, std::string_view text,
                       Bad why) {
  log_message(LOG_ERR, "%s: line %lld, field %d: %s%s\"%s\" %s.\n", file.c_str(), static_cast<long long>(line), field,
              what ? what : "", what ? " " : "", printable(text).c_str(), complaint(why));
}

}  // namespace ascii_scan

}  // namespace lumo
