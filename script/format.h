#pragma once
// printf-style formatting into a string of any length.
#include <string>

std::string ILFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
