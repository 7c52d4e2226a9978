#include "ClassVersion.h"

std::string Version::sName;
std::string Version::sProduct;
std::string Version::sVersion;
const char* const Version::sNotice = "Copyright (c) QOV Systems Ltd. All rights reserved.";

Version::Version(const std::string& name, const std::string& product, const std::string& version)
{
    sName = name;
    sVersion = version;
    sProduct = product.empty() ? version : product;
}

std::ostream& operator<<(std::ostream& out, const Version&)
{
    return out << Version::sName << ": " << Version::sProduct << " [" << __DATE__ << " " << __TIME__
               << "]\r\n"
               << Version::sNotice << "\r\n";
}
