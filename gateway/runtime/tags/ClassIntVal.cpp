#include "ClassIntVal.h"

#include <cstring>
#include <ostream>

#include "ObjectHelper.h"

IntVal::IntVal(const std::string& name, const std::string& description, const std::vector<int>& values,
               unsigned short attr, uint32_t group, unsigned short stat)
    : DbValue<int>(INT, name, description, values, attr, group, stat)
{
    enlist();
}

IntVal::IntVal(const std::string& name, const std::string& description, int value, unsigned short attr,
               uint32_t group, unsigned short stat)
    : IntVal(name, description, std::vector<int>{value}, attr, group, stat)
{
}

void IntVal::print(std::ostream& os) const
{
    os << *this;
}

bool IntVal::save(std::ostream& os) const
{
    if (!(getAttr() & BACKUP))
        return true;
    Dbase::save(os);
    for (int i = 0; i < getElements(); ++i)
        os << ',' << std::dec << peek(i);
    os << '\n';
    os.flush();
    return true;
}

int IntVal::getSize(int) const
{
    return 4;
}

void IntVal::readValue(void* out, int element, bool quiet)
{
    int value = readCell(element, quiet);
    std::memcpy(out, &value, sizeof value);
}

void IntVal::readValue(int& out, int element, bool quiet)
{
    out = readCell(element, quiet);
}

void IntVal::readValue(double& out, int element, bool quiet)
{
    out = readCell(element, quiet);
}

void IntVal::readValue(std::string& out, int element, bool quiet)
{
    out = dbconv::toText(readCell(element, quiet));
}

void IntVal::writeValue(void* in, int element, bool force, bool quiet)
{
    int value;
    std::memcpy(&value, in, sizeof value);
    writeCell(element, value, force, quiet);
}

void IntVal::writeValue(int value, int element, bool force, bool quiet)
{
    writeCell(element, value, force, quiet);
}

void IntVal::writeValue(double value, int element, bool force, bool quiet)
{
    writeCell(element, dbconv::toInt(value), force, quiet);
}

void IntVal::writeValue(const std::string& value, int element, bool force, bool quiet)
{
    writeCell(element, dbconv::toInt(value), force, quiet);
}

std::ostream& operator<<(std::ostream& os, const IntVal& tag)
{
    return ObjectHelper::printIntVal(os, tag);
}
