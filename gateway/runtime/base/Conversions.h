#pragma once
// Number and text conversions shared by the apps.

#include <cstdint>
#include <string>

std::string toString(int value);
std::string toString(uint16_t value);

/// Decimal text to a number: leading white space skipped, the number ends at the
/// first character that cannot belong to it ("12ab" gives 12). A text that does not
/// begin with a number gives 0; one out of range gives the nearest limit.
int fromString(const std::string& text);
unsigned fromStringUnsigned(const std::string& text);

/// Hexadecimal text to a number; "0x" or "0X" may lead. No number gives 0.
unsigned fromStringHex(const std::string& text);

/// "0x" and at least width lower-case hex digits ("0x00ff" for 255, width 4).
std::string toStringHex(uint32_t value, int width);
