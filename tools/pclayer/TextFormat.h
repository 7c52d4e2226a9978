#pragma once
// printf-style formatting into a std::string: the file formats and list texts of
// the PC programs are given as printf formats.

#include <string>

std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
