#include "RowModel.h"

#include <algorithm>
#include <cstdio>

namespace regmapper {

namespace {

std::string addressText(uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "%05i", static_cast<int>(address));
    return text;
}

}  // namespace

GridRow renderRegisterRow(const RegisterEntry& r)
{
    GridRow row;
    if (!r.Used) {
        row[1] = {addressText(r.Address), colour::darkGrey};
        row[2] = {"", colour::darkGrey};
        row[3] = {"", colour::darkGrey};
        return row;
    }
    if (r.Locked)
        row[0] = {"L", colour::red};
    else if (r.DbIndex == -1 || !r.TypeValid || !r.WriteValid)
        row[0] = {"!!", colour::yellow};
    row[1] = {addressText(r.Address), colour::lightGrey};
    if (r.isFirst()) {
        row[2] = {r.Tagname, r.DbIndex == -1 ? colour::red : colour::lightGrey};
        row[3] = {typeText(r.Type), r.TypeValid ? colour::lightGrey : colour::red};
        row[4] = {std::to_string(r.RegCount), std::nullopt};
        if (r.WriteFlag)
            row[5] = {"Write", r.WriteValid ? colour::writeOrange : colour::red};
        else
            row[5] = {"Read", colour::readGreen};
        row[6] = {byteOrderCode(r), std::nullopt};
        row[7] = {r.Description, std::nullopt};
    } else {
        row[2] = {":", r.DbIndex == -1 ? colour::red : colour::mutedBlue};
        row[3] = {":", r.TypeValid ? colour::mutedBlue : colour::red};
        for (size_t c = 4; c < row.size(); ++c)
            row[c] = {":", std::nullopt};
    }
    return row;
}

const char* viewModeText(unsigned mode)
{
    switch (mode) {
    case VIEW_ALL:
        return "ALL";
    case VIEW_EXPANDED:
        return "EXPANDED";
    case VIEW_COMPRESSED:
        return "COMPRESSED";
    default:
        return "NONE";
    }
}

void RowModel::fill(int section, unsigned mode)
{
    section_ = section;
    mode_ = mode;
    addresses_.clear();
    if (mode != VIEW_EXPANDED && mode != VIEW_COMPRESSED)
        return;
    for (int a = 0; a < kRegisterCount; ++a) {
        const RegisterEntry& r = space_.at(section, a);
        if (r.Used && (mode == VIEW_EXPANDED || r.isFirst()))
            addresses_.push_back(a);
    }
}

int RowModel::rowCount() const
{
    if (mode_ == VIEW_ALL)
        return kRegisterCount;
    return static_cast<int>(addresses_.size());
}

int RowModel::addressOf(int row) const
{
    if (row < 0 || row >= rowCount())
        return -1;
    return mode_ == VIEW_ALL ? row : addresses_[static_cast<size_t>(row)];
}

int RowModel::rowOf(int address) const
{
    if (address < 0 || address > kLastAddress)
        return -1;
    if (mode_ == VIEW_ALL)
        return address;
    const auto it = std::lower_bound(addresses_.begin(), addresses_.end(), address);
    return it != addresses_.end() && *it == address ? static_cast<int>(it - addresses_.begin()) : -1;
}

GridRow RowModel::row(int row) const
{
    const int address = addressOf(row);
    if (address < 0)
        return {};
    return renderRegisterRow(space_.at(section_, address));
}

}  // namespace regmapper
