#include "Validation.h"

#include <unordered_map>

namespace regmapper {

void validateMap(RegisterSpace& space, const Database& db)
{
    // The first item of each name, as a search in index order finds it.
    std::unordered_map<std::string, int> firstItem;
    firstItem.reserve(db.items.size());
    for (size_t i = 0; i < db.items.size(); ++i)
        firstItem.emplace(db.items[i].Name, static_cast<int>(i));

    for (int s = 0; s < kSectionCount; ++s) {
        for (int a = 0; a < kRegisterCount; ++a) {
            RegisterEntry& r = space.at(s, a);
            if (!r.Used)
                continue;
            r.DbIndex = -1;
            r.TypeValid = 1;
            r.WriteValid = 1;
            const auto found = firstItem.find(r.Tagname);
            if (r.Tagname.empty() || found == firstItem.end())
                continue;
            const DatabaseItem& item = db.items[static_cast<size_t>(found->second)];
            r.DbIndex = found->second;
            if (item.Type == ITEM_STRING)
                r.TypeValid = r.Type == STRING && 2LL * r.RegCount >= item.Size;
            else
                r.TypeValid = r.Type <= DOUBLE;
            if (r.WriteFlag && item.Elements < 2)
                r.WriteValid = 0;
        }
    }
}

long countErrors(const RegisterSpace& space)
{
    long count = 0;
    for (int s = 0; s < kSectionCount; ++s)
        for (int a = 0; a < kRegisterCount; ++a)
            if (const RegisterEntry& r = space.at(s, a); r.Used)
                count += r.errorCount();
    return count;
}

ErrorStatus errorStatus(long count)
{
    if (count > 0)
        return {"  WARNING : " + std::to_string(count) + " error(s) found in register map", {255, 255, 0}};
    return {"  No errors", {176, 176, 176}};
}

}  // namespace regmapper
