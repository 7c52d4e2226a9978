#include "ClassNumVal.h"

#include <cstring>
#include <ostream>

#include "ObjectHelper.h"

NumVal::NumVal(const std::string& name, const std::string& description, const std::vector<double>& values,
               unsigned short attr, uint32_t group, unsigned short stat)
    : DbValue<double>(NUM, name, description, values, attr, group, stat)
{
    enlist();
}

NumVal::NumVal(const std::string& name, const std::string& description, double value, unsigned short attr,
               uint32_t group, unsigned short stat)
    : NumVal(name, description, std::vector<double>{value}, attr, group, stat)
{
}

void NumVal::print(std::ostream& os) const
{
    os << *this;
}

bool NumVal::save(std::ostream& os) const
{
    if (!(getAttr() & BACKUP))
        return true;
    Dbase::save(os);
    for (int i = 0; i < getElements(); ++i)
        os << ',' << dbconv::toPresetText(peek(i));
    os << '\n';
    os.flush();
    return true;
}

int NumVal::getSize(int) const
{
    return 8;
}

void NumVal::readValue(void* out, int element, bool quiet)
{
    double value = readCell(element, quiet);
    std::memcpy(out, &value, sizeof value);
}

void NumVal::readValue(int& out, int element, bool quiet)
{
    out = dbconv::toInt(readCell(element, quiet));
}

void NumVal::readValue(double& out, int element, bool quiet)
{
    out = readCell(element, quiet);
}

void NumVal::readValue(std::string& out, int element, bool quiet)
{
    out = dbconv::toText(readCell(element, quiet));
}

void NumVal::writeValue(void* in, int element, bool force, bool quiet)
{
    double value;
    std::memcpy(&value, in, sizeof value);
    writeCell(element, value, force, quiet);
}

void NumVal::writeValue(int value, int element, bool force, bool quiet)
{
    writeCell(element, value, force, quiet);
}

void NumVal::writeValue(double value, int element, bool force, bool quiet)
{
    writeCell(element, value, force, quiet);
}

void NumVal::writeValue(const std::string& value, int element, bool force, bool quiet)
{
    writeCell(element, dbconv::toDouble(value), force, quiet);
}

std::ostream& operator<<(std::ostream& os, const NumVal& tag)
{
    return ObjectHelper::printNumVal(os, tag);
}
