// The step-number format is data from the parameter file: it is checked once
// and then applied with the number always passed as a 64-bit integer, so no
// pattern can make printf read past its argument.
#include <cstdio>
#include <string>

#include "core/fparam.h"

namespace lumo {

namespace {

// A width or precision above kMaxStepWidth fails: the number lands in one
// file-name component, which cannot be longer than that, and a width of a
// billion would build gigabyte names for every step.
constexpr long kMaxStepWidth = 255;

// Passes over the digits at s[j]; false when their value exceeds kMaxStepWidth.
bool skip_small_number(const std::string& s, size_t& j) {
  long v = 0;
  for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j) {
    v = v * 10 + (s[j] - '0');
    if (v > kMaxStepWidth) return false;
  }
  return true;
}

// Parses one conversion starting at s[i] == '%' (width and precision at most
// kMaxStepWidth). On success returns true and sets end to one past the
// conversion character and conv to that character.
bool parse_conversion(const std::string& s, size_t i, size_t& end, char& conv, size_t& conv_pos) {
  size_t j = i + 1;
  while (j < s.size() && std::string("-+ #0'").find(s[j]) != std::string::npos) ++j;
  if (!skip_small_number(s, j)) return false;
  if (j < s.size() && s[j] == '.') {
    ++j;
    if (!skip_small_number(s, j)) return false;
  }
  if (j >= s.size()) return false;
  conv = s[j];
  conv_pos = j;
  end = j + 1;
  return true;
}

bool is_int_conv(char c) {
  return c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X' || c == 'o';
}

}  // namespace

bool step_format_is_valid(const std::string& pattern) {
  int conversions = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t end, pos;
    char c;
    if (!parse_conversion(pattern, i, end, c, pos)) return false;
    if (!is_int_conv(c)) return false;
    ++conversions;
    i = end - 1;
  }
  return conversions == 1;
}

std::string format_step(const std::string& pattern, int64_t step) {
  // Insert the "ll" length modifier before the one integer conversion.
  std::string p;
  p.reserve(pattern.size() + 2);
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') {
      p += "%%";
      ++i;
      continue;
    }
    if (pattern[i] == '%') {
      size_t end, pos;
      char c;
      if (parse_conversion(pattern, i, end, c, pos) && is_int_conv(c)) {
        p.append(pattern, i, pos - i);
        p += "ll";
        p += c;
        i = end - 1;
        continue;
      }
      // Not a valid pattern (never passes the check): print it as text.
      p += "%%";
      continue;
    }
    p += pattern[i];
  }
  int n = std::snprintf(nullptr, 0, p.c_str(), static_cast<long long>(step));
  if (n < 0) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), p.c_str(), static_cast<long long>(step));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string step_file_name(const Fparam& fp, int64_t step) {
  return fp.in_dir + "/" + fp.in_prefix + format_step(fp.format, step) + fp.in_suffix;
}

}  // namespace lumo
