#pragma once
// Number tag: elements are IEEE doubles; raw form 8 bytes, host order.

#include <iosfwd>
#include <string>
#include <vector>

#include "ClassDbValue.h"

class NumVal : public DbValue<double> {
public:
    NumVal(const std::string& name, const std::string& description, const std::vector<double>& values,
           unsigned short attr = 0, uint32_t group = 0, unsigned short stat = 0);
    NumVal(const std::string& name, const std::string& description, double value, unsigned short attr = 0,
           uint32_t group = 0, unsigned short stat = 0);

    void print(std::ostream& os) const override;
    bool save(std::ostream& os) const override;
    int getSize(int element) const override;
    void readValue(void* out, int element, bool quiet) override;
    void readValue(int& out, int element, bool quiet) override;
    void readValue(double& out, int element, bool quiet) override;
    void readValue(std::string& out, int element, bool quiet) override;
    void writeValue(void* in, int element, bool force, bool quiet) override;
    void writeValue(int value, int element, bool force, bool quiet) override;
    void writeValue(double value, int element, bool force, bool quiet) override;
    void writeValue(const std::string& value, int element, bool force, bool quiet) override;
};

std::ostream& operator<<(std::ostream& os, const NumVal& tag);
