#pragma once
// String tag: every element holds a text of at most size characters, NUL characters
// included (the database load fills initial values with NULs up to the size). The
// raw form is a NUL-terminated text: a raw read writes at most size + 1 bytes.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "ClassDbValue.h"

class StrVal : public DbValue<std::string> {
public:
    /// size is the length of the first initial value (0 without any); longer later
    /// values are cut to it.
    StrVal(const std::string& name, const std::string& description, const std::vector<std::string>& values,
           unsigned short attr = 0, uint32_t group = 0, unsigned short stat = 0);
    StrVal(const std::string& name, const std::string& description, const std::string& value,
           unsigned short attr = 0, uint32_t group = 0, unsigned short stat = 0);

    void print(std::ostream& os) const override;
    /// A text is saved up to its first NUL (the NUL fill is not saved). One that
    /// holds a character the restore splits records or fields at (white space, ",",
    /// ";", '"') is saved only up to the first of them, which is what the restore
    /// would keep of it, and the save is false; every other byte is saved as stored.
    bool save(std::ostream& os) const override;
    /// The same for every element, also one beyond the tag.
    int getSize(int element) const override;
    void readValue(void* out, int element, bool quiet) override;
    void readValue(int& out, int element, bool quiet) override;
    void readValue(double& out, int element, bool quiet) override;
    void readValue(std::string& out, int element, bool quiet) override;
    /// in is a NUL-terminated text; no more than size bytes of it are read.
    void writeValue(void* in, int element, bool force, bool quiet) override;
    void writeValue(int value, int element, bool force, bool quiet) override;
    void writeValue(double value, int element, bool force, bool quiet) override;
    void writeValue(const std::string& value, int element, bool force, bool quiet) override;

    /// The part of a text that a preset record carries (see save).
    static std::string presetText(const std::string& text);

private:
    std::string fit(const std::string& text) const;

    uint32_t size_;
};

std::ostream& operator<<(std::ostream& os, const StrVal& tag);
