// The ini language: the input is a set of files, the first the one loaded and the
// others the files it may include ("#include inc1" ... "inc3"), separated by form
// feeds. The load expands placeholders and includes, then computes every value
// (references and expressions); the result is read, printed and its fields split.

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ClassInifile.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setUp();
    if (size > 65536)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> files = fuzz::split(input, "\f");
    files.resize(4);
    Inifile::LoadOptions options;
    options.open = [&files](const std::string& name) -> std::unique_ptr<std::istream> {
        static const char* const names[] = {"main", "inc1", "inc2", "inc3"};
        for (size_t i = 0; i < files.size(); ++i)
            if (name == names[i])
                return std::make_unique<std::istringstream>(std::string(files[i]));
        return nullptr;
    };
    Inifile ini("main", "fuzz", options);
    std::ostringstream out;
    ini.print(out);
    std::istringstream listing(out.str());
    std::string line;
    while (std::getline(listing, line)) {
        const size_t colon = line.find(": ");
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        std::string value = ini.getValue(key);
        std::vector<std::string> fields;
        Inifile::parseFields(value, fields);
        Inifile::getFieldItem(fields, "TYPE", "");
        std::string itemKey;
        std::string itemValue;
        bool automatic = false;
        Inifile::parseItemValue(line, itemKey, itemValue, automatic);
    }
    return 0;
}
