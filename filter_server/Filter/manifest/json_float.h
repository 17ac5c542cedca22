// How a manifest writes a float in JSON, and reads it back: a finite value
// as a number (the double holds the float exactly, so the float comes back
// bit for bit), a value JSON has no number for as the text "nan", "inf" or
// "-inf". Shared by the manifest writer and the readers of manifests.
#pragma once

#include <cmath>
#include <limits>
#include <string>

namespace lumo {

template <class Json>
Json json_from_float(float v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return static_cast<double>(v);
}

// False when v is neither a number nor one of the three texts.
template <class Json>
bool json_to_float(const Json& v, float& out) {
  if (v.is_number()) {
    out = static_cast<float>(v.template get<double>());
    return true;
  }
  if (!v.is_string()) return false;
  const std::string s = v.template get<std::string>();
  if (s == "nan") out = std::numeric_limits<float>::quiet_NaN();
  else if (s == "inf") out = std::numeric_limits<float>::infinity();
  else if (s == "-inf") out = -std::numeric_limits<float>::infinity();
  else return false;
  return true;
}

}  // namespace lumo
