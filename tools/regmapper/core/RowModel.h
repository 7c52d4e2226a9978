#pragma once
// The rows of the register grid for one section and view mode, served on demand:
// ALL shows every address (row = address), EXPANDED every used register,
// COMPRESSED the first register of each object. Only the list of row addresses is
// kept (none at all in ALL); a row's texts and colours are made when it is asked
// for, so a virtual grid can show 65,536 rows without building them.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "RegisterSpace.h"
#include "Validation.h"

namespace regmapper {

enum ViewMode : unsigned { VIEW_ALL = 0, VIEW_EXPANDED = 1, VIEW_COMPRESSED = 2 };

namespace colour {
inline constexpr Rgb lightGrey{220, 220, 220};
inline constexpr Rgb red{255, 0, 0};
inline constexpr Rgb yellow{255, 255, 0};
inline constexpr Rgb writeOrange{255, 150, 0};
inline constexpr Rgb readGreen{217, 255, 0};
inline constexpr Rgb mutedBlue{120, 120, 200};
inline constexpr Rgb darkGrey{80, 80, 80};
}  // namespace colour

struct GridCell {
    std::string text;
    std::optional<Rgb> colour;  ///< none: the grid's default text colour
};

/// Columns: 0 marker, 1 address, 2 tag name, 3 type, 4 register count, 5 read/write,
/// 6 byte order, 7 description.
using GridRow = std::array<GridCell, 8>;

/// The cells of one register's row.
GridRow renderRegisterRow(const RegisterEntry& entry);

/// "ALL", "EXPANDED", "COMPRESSED", or "NONE" for another mode.
const char* viewModeText(unsigned mode);

class RowModel {
public:
    explicit RowModel(const RegisterSpace& space) : space_(space) {}

    /// Takes the rows of the section in the mode from the records as they are now.
    void fill(int section, unsigned mode);
    int section() const { return section_; }
    unsigned mode() const { return mode_; }

    int rowCount() const;
    /// The address of a row (-1 outside).
    int addressOf(int row) const;
    /// The row of an address, or -1 when the address has none.
    int rowOf(int address) const;
    /// The row's cells from its record as it is now.
    GridRow row(int row) const;

private:
    const RegisterSpace& space_;
    int section_ = HOLDING;
    unsigned mode_ = VIEW_COMPRESSED;
    std::vector<int> addresses_;  // EXPANDED and COMPRESSED
};

}  // namespace regmapper
