#pragma once
// The device-type table: one row per device type of the installed templates, read
// from BUILD/ct.cfg of the templates directory. A row names the type and the five
// template files that the configuration includes for a device of that type.
//
// ct.cfg: a line that begins with "DEV_TYPE " (capitals, one blank, at the very
// start) and has exactly six more tokens (split at blanks, tabs, CR and LF) is a
// row; every other line is ignored. The table holds at most 256 rows of texts of at
// most 63 bytes: later rows, and a row with a longer token, are not taken (a cut
// file name would name another file).

#include <array>
#include <string>
#include <vector>

struct DeviceTypeRow {
    std::string typeName;            // the deviceType of a project's device
    std::string deviceTemplate;      // "Device database and settings"
    std::string systemMap1;          // "System modbus items", first pass
    std::string systemMap2;          // second pass
    std::string systemMap3;          // third pass
    std::string deviceMapTemplate;   // "Device modbus items"
};

class DeviceTypeTable {
public:
    static constexpr size_t maxRows = 256;
    static constexpr size_t maxTextBytes = 63;

    /// Reads the rows of ct.cfg's lines (any earlier rows are dropped).
    void parse(const std::vector<std::string>& lines);
    /// Reads the file; false (an empty table) when it cannot be read.
    bool load(const std::string& path);

    const std::vector<DeviceTypeRow>& rows() const { return rows_; }
    size_t count() const { return rows_.size(); }
    /// Every row whose type name equals typeName exactly, in table order.
    std::vector<const DeviceTypeRow*> rowsFor(const std::string& typeName) const;

private:
    std::vector<DeviceTypeRow> rows_;
};
