// Field scanning for the text readers (UCD ASCII, STL ASCII): splits one
// line into blank- or tab-separated fields and converts them with
// std::from_chars, without allocation or locale lookups. Floats are rounded
// correctly to single precision.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

namespace ascii_scan {

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Cursor over the fields of one line. The line end ("\n", "\r\n") is not
// part of any field.
class Fields {
 public:
  Fields(const char* begin, const char* end) : p_(begin), e_(end) {
    while (e_ > p_ && (e_[-1] == '\n' || e_[-1] == '\r')) --e_;
  }
  explicit Fields(std::string_view s) : Fields(s.data(), s.data() + s.size()) {}

  // Next field, or false when the line holds no more.
  bool next(std::string_view& f) {
    while (p_ < e_ && is_blank(*p_)) ++p_;
    if (p_ == e_) return false;
    const char* s = p_;
    while (p_ < e_ && !is_blank(*p_)) ++p_;
    f = std::string_view(s, static_cast<size_t>(p_ - s));
    return true;
  }
  // Number of fields left (consumes them).
  int count_rest() {
    int n = 0;
    std::string_view f;
    while (next(f)) ++n;
    return n;
  }
  // The unread rest of the line, line end excluded.
  std::string_view rest() const { return std::string_view(p_, static_cast<size_t>(e_ - p_)); }

 private:
  const char* p_;
  const char* e_;
};

inline const char* skip_plus(const char* b, const char* e) {
  if (b + 1 < e && *b == '+' && ((b[1] >= '0' && b[1] <= '9') || b[1] == '.')) return b + 1;
  return b;
}

// The integer at the start of the field, as atol reads it (sign, digits,
// the rest ignored); 0 when the field does not start with one. Returns
// false only when the number does not fit in T.
template <class T>
inline bool to_int(std::string_view f, T& v) {
  const char* e = f.data() + f.size();
  const char* b = skip_plus(f.data(), e);
  auto r = std::from_chars(b, e, v);
  if (r.ec == std::errc::invalid_argument) {
    v = 0;
    return true;
  }
  return r.ec == std::errc();
}

// Slow path of the float conversions: values outside the finite range of
// the type become infinities or zeros as strtof/strtod make them.
template <class T>
inline T parse_out_of_range(const char* b, const char* e) {
  std::string tmp(b, e);
  if constexpr (sizeof(T) == sizeof(float))
    return std::strtof(tmp.c_str(), nullptr);
  else
    return std::strtod(tmp.c_str(), nullptr);
}

// The floating-point number at the start of the field, as atof reads it
// (the rest ignored); 0 when the field does not start with one.
template <class T>
inline T to_real(std::string_view f) {
  const char* e = f.data() + f.size();
  const char* b = skip_plus(f.data(), e);
  T v = 0;
  auto r = std::from_chars(b, e, v);
  if (r.ec == std::errc()) return v;
  if (r.ec == std::errc::invalid_argument) return 0;
  return parse_out_of_range<T>(b, r.ptr);
}

inline float to_float(std::string_view f) { return to_real<float>(f); }
inline double to_double(std::string_view f) { return to_real<double>(f); }

// True when s starts with the keyword kw.
inline bool starts_with(std::string_view s, std::string_view kw) {
  return s.size() >= kw.size() && std::memcmp(s.data(), kw.data(), kw.size()) == 0;
}

}  // namespace ascii_scan
