// printf into a std::string of any length (file names, log texts).
#pragma once

#include <string>

namespace lumo {

std::string strfmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Appends v as printf("%<width>.<prec>f") would print it, without going
// through printf: the summary writer logs millions of such numbers.
void append_fixed(std::string& out, double v, int width, int prec);

// s as XML attribute text: the five XML specials as entities, and a tab as
// a character reference, which attribute normalisation keeps (a literal
// tab would reach the reader as a blank).
std::string xml_attribute(const std::string& s);

}  // namespace lumo
