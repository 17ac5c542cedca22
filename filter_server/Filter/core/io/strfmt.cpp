/*
 * Builds text in std::string: printf-style formatting into a new string, fixed-point numbers
 * appended to a caller's string, and escaping for XML attribute values. The functions share no
 * state.
 */
#include "core/io/strfmt.h"

#include <cstdarg>
#include <cstdio>

namespace lumo {

std::string strfmt(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The measuring pass uses up ap, so the writing pass needs its own copy.
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    // vsnprintf also writes a terminating NUL: "abc" gives n = 3, needs 4 bytes, and is then cut
    // back to 3.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap2);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return out;
}

}  // namespace lumo

#include <charconv>
#include <cmath>

namespace lumo {

void append_fixed(std::string& out, double v, int width, int prec) {
  char buf[512];
  char* end;
  if (std::isnan(v) || std::isinf(v)) {
    // Leave the rare special values to printf for its exact spelling.
    int n = std::snprintf(buf, sizeof buf, "%*.*f", width, prec, v);
    out.append(buf, static_cast<size_t>(n > 0 ? n : 0));
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, prec);
  if (r.ec != std::errc()) {
    int n = std::snprintf(buf, sizeof buf, "%*.*f", width, prec, v);
    out.append(buf, static_cast<size_t>(n > 0 ? n : 0));
    return;
  }
  end = r.ptr;
  size_t len = static_cast<size_t>(end - buf);
  // to_chars has no field width, so padding is added here: 3.14159 with width 6 and prec 2 becomes
  // two spaces and "3.14". Longer text is never cut.
  if (static_cast<int>(len) < width) out.append(static_cast<size_t>(width) - len, ' ');
  out.append(buf, len);
}

std::string xml_attribute(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // XML parsers turn a literal tab in an attribute into a space; the character reference
      // survives.
      case '\t': out += "&#9;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace lumo
