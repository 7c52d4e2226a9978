#pragma once
// The check of a map against the database: each used register's tag must be a
// database tag, its type must suit the tag's type and size, and a write flag needs
// a tag with a second element. The results stay in the registers (DbIndex,
// TypeValid, WriteValid) until the next validation.

#include <string>

#include "Database.h"
#include "RegisterSpace.h"

namespace regmapper {

/// Recomputes DbIndex, TypeValid and WriteValid of every used register.
void validateMap(RegisterSpace& space, const Database& db);

/// Errors of the map: over every used register, one each for DbIndex -1, TypeValid 0
/// and WriteValid 0.
long countErrors(const RegisterSpace& space);

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct ErrorStatus {
    std::string text;
    Rgb colour;
};
/// "  WARNING : %d error(s) found in register map" in yellow, or "  No errors" in grey.
ErrorStatus errorStatus(long count);

}  // namespace regmapper
