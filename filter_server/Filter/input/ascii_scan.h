// Field scanning for the text readers (UCD ASCII, STL ASCII): splits one
// line into blank- or tab-separated fields and converts them with
// std::from_chars, without allocation or locale lookups. Floats are rounded
// correctly to single precision.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace ascii_scan {

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

inline const char* skip_plus(const char* b, const char* e) {
  if (b + 1 < e && *b == '+' && ((b[1] >= '0' && b[1] <= '9') || b[1] == '.')) return b + 1;
  return b;
}

// Decimal integer at b: an optional "-", then digits. Sets end to the
// first character after it (b when there is none) and returns false when
// the number does not fit in T.
template <class T>
[[gnu::always_inline]] inline bool parse_decimal(const char* b, const char* e, T& v, const char*& end) {
  static_assert(std::is_signed_v<T> && sizeof(T) <= 8);
  const char* p = b;
  const bool neg = p < e && *p == '-';
  if (neg) ++p;
  const char* digits = p;
  while (p < e && *p == '0') ++p;
  const char* sig = p;
  uint64_t acc = 0;
  for (; p < e && static_cast<unsigned char>(*p - '0') < 10; ++p)
    acc = acc * 10 + static_cast<uint64_t>(*p - '0');
  if (p == digits) {
    v = 0;
    end = b;
    return true;
  }
  end = p;
  // 19 significant digits cannot wrap the 64-bit accumulator.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<T>::max()) + (neg ? 1 : 0);
  if (p - sig > 19 || acc > limit) return false;
  v = neg ? static_cast<T>(uint64_t(0) - acc) : static_cast<T>(acc);
  return true;
}

// The integer at the start of the field, as atol reads it (sign, digits,
// the rest ignored); 0 when the field does not start with one. Returns
// false only when the number does not fit in T.
template <class T>
inline bool to_int(std::string_view f, T& v) {
  const char* e = f.data() + f.size();
  const char* b = skip_plus(f.data(), e);
  const char* end;
  return parse_decimal(b, e, v, end);
}

// The whole field as a decimal integer (digits with an optional "-").
// False when the field is anything else or does not fit in T.
template <class T>
inline bool whole_int(std::string_view f, T& v) {
  const char* e = f.data() + f.size();
  const char* end;
  return parse_decimal(f.data(), e, v, end) && end == e && end != f.data();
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

// Cursor over the fields of one line. The line end ("\n", "\r\n") is not
// part of any field.
class Fields {
 public:
  Fields(const char* begin, const char* end) : p_(begin), e_(end) {
    while (e_ > p_ && (e_[-1] == '\n' || e_[-1] == '\r')) --e_;
  }
  explicit Fields(std::string_view s) : Fields(s.data(), s.data() + s.size()) {}
  explicit Fields(const std::string& s) : Fields(s.data(), s.data() + s.size()) {}
  Fields(std::string&&) = delete;  // the cursor points into the line

  // Next field, or false when the line holds no more.
  bool next(std::string_view& f) {
    while (p_ < e_ && is_blank(*p_)) ++p_;
    if (p_ == e_) return false;
    const char* s = p_;
    while (p_ < e_ && !is_blank(*p_)) ++p_;
    f = std::string_view(s, static_cast<size_t>(p_ - s));
    return true;
  }
  // The next field read as a number (see to_int, to_float): the same
  // results as next() followed by the conversion, in one pass over the
  // characters. False when the line holds no more fields; for next_int
  // also when the number does not fit (ok is then false).
  template <class T>
  [[gnu::always_inline]] bool next_int(T& v, bool& ok, std::string_view& f) {
    if (!start()) return false;
    const char* s = p_;
    const char* b = skip_plus(p_, e_);
    const char* end;
    ok = parse_decimal(b, e_, v, end);
    p_ = end;
    to_field_end();
    f = std::string_view(s, static_cast<size_t>(p_ - s));
    return true;
  }
  template <class T>
  [[gnu::always_inline]] bool next_real(T& v) {
    if (!start()) return false;
    const char* b = skip_plus(p_, e_);
    auto r = std::from_chars(b, e_, v);
    if (r.ec == std::errc()) {
      p_ = r.ptr;
    } else if (r.ec == std::errc::invalid_argument) {
      v = 0;
    } else {
      v = parse_out_of_range<T>(b, r.ptr);
      p_ = r.ptr;
    }
    to_field_end();
    return true;
  }
  // A node id of a cell line: a real number cut toward zero; a field of
  // digits alone gives its integer directly. ok is false when the value
  // is outside the 32-bit range; the field is returned in f for messages.
  bool next_node_id(int32_t& v, bool& ok, std::string_view& f) {
    if (!start()) return false;
    const char* s = p_;
    const char* end;
    if (parse_decimal(s, e_, v, end) && end != s && (end == e_ || is_blank(*end))) {
      ok = true;
      p_ = end;
    } else {
      double d = 0;
      const char* b = skip_plus(s, e_);
      auto r = std::from_chars(b, e_, d);
      if (r.ec == std::errc::invalid_argument)
        d = 0;
      else if (r.ec != std::errc())
        d = parse_out_of_range<double>(b, r.ptr);
      ok = d > -2147483649.0 && d < 2147483648.0;
      v = ok ? static_cast<int32_t>(d) : 0;
      p_ = s;
      to_field_end();
    }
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
  bool start() {
    while (p_ < e_ && is_blank(*p_)) ++p_;
    return p_ < e_;
  }
  void to_field_end() {
    while (p_ < e_ && !is_blank(*p_)) ++p_;
  }
  const char* p_;
  const char* e_;
};


// Equality of two short fields without a library call.
inline bool same_field(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// True when s starts with the keyword kw.
inline bool starts_with(std::string_view s, std::string_view kw) {
  return s.size() >= kw.size() && std::memcmp(s.data(), kw.data(), kw.size()) == 0;
}

}  // namespace ascii_scan
