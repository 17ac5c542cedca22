// Field scanning and number parsing for every text reader (UCD ASCII, STL
// ASCII, PLOT3D text, structured text files, the field header): splits one
// line into blank- or tab-separated fields and converts each with
// std::from_chars, without allocation or locale lookups. A field is a number
// of its kind as a whole or an error: integers are decimal, reals are decimal
// with an optional exponent (Fortran's "D" included) and round correctly to
// the type they are stored in.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace lumo {

namespace ascii_scan {

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// What is wrong with a numeric field, when anything is.
enum class Bad : uint8_t {
  none = 0,
  not_integer,   // not a decimal integer (the field is due to be one)
  not_number,    // not a decimal real number
  not_finite,    // nan or inf where the number must be finite (coordinates)
  out_of_range,  // a number too large for the type it is stored in
};

// A leading "+" is read as C and Fortran read it (Fortran's SP edit
// descriptor writes one); "+-1" and "++1" stay malformed.
inline const char* skip_plus(const char* b, const char* e) {
  if (b + 1 < e && *b == '+' && b[1] != '-' && b[1] != '+') return b + 1;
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

// The field [b, e) as a whole decimal integer: an optional sign, then
// digits, nothing else.
template <class T>
inline Bad int_field(const char* b, const char* e, T& v) {
  const char* p = skip_plus(b, e);
  const char* end;
  const bool fits = parse_decimal(p, e, v, end);
  if (end == p || end != e) return Bad::not_integer;
  return fits ? Bad::none : Bad::out_of_range;
}
template <class T>
inline Bad int_field(std::string_view f, T& v) {
  return int_field(f.data(), f.data() + f.size(), v);
}

// The forms of a real number the fast conversion leaves over: Fortran
// exponents ("1.5D+03", "1.5d-3", and "0.15+100" as Fortran writes an
// exponent of three digits), values beyond the type's range, and every
// malformed field. [b, e) is the whole field. Accepted: an optional sign,
// digits with at most one ".", an optional exponent; or nan / inf, as
// from_chars spells them, when finite_only is false. Hexadecimal floats are
// refused: no scientific writer produces them, and "0x10" must not read as
// 16 in one reader and as 0 in another.
template <class T>
[[gnu::cold, gnu::noinline]] Bad real_slow(const char* b, const char* e, T& v, bool finite_only) {
  std::string t;
  t.reserve(static_cast<size_t>(e - b) + 2);
  const char* p = skip_plus(b, e);
  if (p < e && *p == '-') t += *p++;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t mant = 0;
  bool dot = false;
  for (; p < e && (digit(*p) || (*p == '.' && !dot)); ++p) {
    if (*p == '.')
      dot = true;
    else
      ++mant;
    t += *p;
  }
  if (mant == 0) {
    // nan and inf (any case, "infinity", "nan(...)").
    if (t.size() > 1 || dot) return Bad::not_number;
    auto r = std::from_chars(skip_plus(b, e), e, v);
    if (r.ec != std::errc() || r.ptr != e || std::isfinite(v)) return Bad::not_number;
    return finite_only ? Bad::not_finite : Bad::none;
  }
  if (p < e) {
    const bool letter = *p == 'e' || *p == 'E' || *p == 'd' || *p == 'D';
    if (letter)
      ++p;
    else if ((*p != '+' && *p != '-') || !dot)
      return Bad::not_number;
    t += 'e';
    if (p < e && (*p == '+' || *p == '-')) t += *p++;
    const char* ed = p;
    for (; p < e && digit(*p); ++p) t += *p;
    if (p == ed || p != e) return Bad::not_number;
    // Without the letter only Fortran's three-digit form: "1-2" is no
    // number a writer makes.
    if (!letter && p - ed != 3) return Bad::not_number;
  }
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec == std::errc()) return Bad::none;
  if (r.ec != std::errc::result_out_of_range) return Bad::not_number;
  // Beyond the type's range: a value below its smallest step becomes what
  // strtof/strtod make of it (0 or a subnormal, the nearest value there
  // is); a value above its largest has no value of the type.
  if constexpr (sizeof(T) == sizeof(float))
    v = std::strtof(t.c_str(), nullptr);
  else
    v = static_cast<T>(std::strtod(t.c_str(), nullptr));
  return std::isinf(v) ? Bad::out_of_range : Bad::none;
}

// The real number of the field that starts at b and ends at the next blank
// or tab (or at e); fend is set to that end. One from_chars call reads the
// usual forms; the rest go to real_slow.
template <class T>
[[gnu::always_inline]] inline Bad real_at(const char* b, const char* e, T& v, bool finite_only, const char*& fend) {
  const char* p = skip_plus(b, e);
  T x;
  auto r = std::from_chars(p, e, x);
  if (r.ec == std::errc() && (r.ptr == e || is_blank(*r.ptr))) {
    fend = r.ptr;
    v = x;
    if (finite_only && !std::isfinite(x)) return Bad::not_finite;
    return Bad::none;
  }
  const char* q = r.ptr > b ? r.ptr : b;
  while (q < e && !is_blank(*q)) ++q;
  fend = q;
  return real_slow(b, q, v, finite_only);
}

// The whole field as a real number of type T.
template <class T>
inline Bad real_field(std::string_view f, T& v, bool finite_only) {
  const char* b = f.data();
  const char* e = b + f.size();
  if (b == e) return Bad::not_number;
  const char* p = skip_plus(b, e);
  auto r = std::from_chars(p, e, v);
  if (r.ec == std::errc() && r.ptr == e) {
    if (finite_only && !std::isfinite(v)) return Bad::not_finite;
    return Bad::none;
  }
  return real_slow(b, e, v, finite_only);
}

// A node id of a cell line: a decimal integer, or a real number that is a
// whole number (12.0, 1.2e1), as some writers put ids in real columns. A
// fraction (12.7) names no node and is refused.
inline Bad node_id_field(const char* b, const char* e, int32_t& v) {
  const Bad i = int_field(b, e, v);
  if (i != Bad::not_integer) return i;
  double d = 0;
  const Bad r = real_field(std::string_view(b, static_cast<size_t>(e - b)), d, true);
  if (r == Bad::not_number || r == Bad::not_finite) return Bad::not_integer;
  if (r != Bad::none || !(d > -2147483649.0 && d < 2147483648.0)) return Bad::out_of_range;
  if (d != std::trunc(d)) return Bad::not_integer;
  v = static_cast<int32_t>(d);
  return Bad::none;
}

// One error-log line for a field that is not the number its place asks for:
// "<file>: line <line>, field <k>: <what> "<text>" is not an integer.\n"
// (what is left out when null; bytes that are not printable are shown as
// \xHH). line is the 1-based line of the file, k the 1-based field of it.
void report_bad_number(const std::string& file, int64_t line, int field, const char* what, std::string_view text,
                       Bad why);

// Cursor over the fields of one line. The line end ("\n", "\r\n") is not
// part of any field; blanks and tabs separate fields, every other byte
// belongs to one.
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
    if (!start()) return false;
    const char* s = p_;
    to_field_end();
    f = std::string_view(s, static_cast<size_t>(p_ - s));
    return true;
  }
  // The next field read as a whole number of its kind, in one pass over
  // its characters: next_int a decimal integer, next_value a real number
  // (nan and inf included), next_coord a finite real number, next_node_id
  // a node id of a cell line (see node_id_field). False when the line holds
  // no more fields; otherwise bad tells what is wrong with the field, which
  // is returned in f for messages.
  template <class T>
  [[gnu::always_inline]] bool next_int(T& v, Bad& bad, std::string_view& f) {
    if (!start()) return false;
    const char* s = p_;
    const char* b = skip_plus(p_, e_);
    const char* end;
    const bool fits = parse_decimal(b, e_, v, end);
    if (end != b && (end == e_ || is_blank(*end))) {
      bad = fits ? Bad::none : Bad::out_of_range;
      p_ = end;
    } else {
      bad = Bad::not_integer;
      to_field_end();
    }
    f = std::string_view(s, static_cast<size_t>(p_ - s));
    return true;
  }
  template <class T>
  [[gnu::always_inline]] bool next_value(T& v, Bad& bad, std::string_view& f) {
    return next_real(v, bad, f, false);
  }
  template <class T>
  [[gnu::always_inline]] bool next_coord(T& v, Bad& bad, std::string_view& f) {
    return next_real(v, bad, f, true);
  }
  bool next_node_id(int32_t& v, Bad& bad, std::string_view& f) {
    if (!start()) return false;
    const char* s = p_;
    const char* end;
    if (parse_decimal(s, e_, v, end) && end != s && (end == e_ || is_blank(*end))) {
      bad = Bad::none;
      p_ = end;
    } else {
      to_field_end();
      bad = node_id_field(s, p_, v);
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
  template <class T>
  [[gnu::always_inline]] bool next_real(T& v, Bad& bad, std::string_view& f, bool finite_only) {
    if (!start()) return false;
    const char* s = p_;
    bad = real_at(s, e_, v, finite_only, p_);
    f = std::string_view(s, static_cast<size_t>(p_ - s));
    return true;
  }
  // Moves to the next field; false at the line end.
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

}  // namespace lumo
