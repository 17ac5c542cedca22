// printf into a std::string of any length (file names, log texts).
#pragma once

#include <string>

std::string strfmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
