#pragma once
// The program's name, product and version, and the start-up banner.

#include <ostream>
#include <string>

class Version {
public:
    static std::string sName;
    static std::string sProduct;
    static std::string sVersion;
    static const char* const sNotice;

    /// Fills the statics; an empty product takes the version text.
    Version(const std::string& name, const std::string& product, const std::string& version);

    static const std::string& getVersion() { return sVersion; }
    static const std::string& getProduct() { return sProduct; }
};

/// The banner: name, ": ", product, " [", build date, " ", build time, "]", CR LF,
/// the notice line, CR LF.
std::ostream& operator<<(std::ostream& out, const Version& version);
