#pragma once
// Helpers of the regmapper core tests: a compact picture of a stretch of a section,
// a map built from such a picture, a scripted stand-in for the user, and a check that
// every object of a space is whole.
//
// Picture: one character per register from address 0: "." unused, an upper-case
// letter the first register of an object whose tag is that letter, the same letter
// in lower case its further registers. Objects of 1, 2 and 4 registers are INT16,
// INT32 and DOUBLE, other lengths STRING.

#include <gtest/gtest.h>

#include <cctype>
#include <deque>
#include <functional>
#include <string>

#include "MapEditor.h"

namespace regtest {

using namespace regmapper;

inline std::string picture(const RegisterSpace& space, int section, int length)
{
    std::string text;
    for (int a = 0; a < length; ++a) {
        const RegisterEntry& r = space.at(section, a);
        if (!r.Used)
            text += '.';
        else {
            const char c = r.Tagname.empty() ? '?' : r.Tagname[0];
            text += static_cast<char>(r.isFirst() ? std::toupper(static_cast<unsigned char>(c))
                                                  : std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return text;
}

/// Places the objects of a picture; tags in locked are locked objects.
inline void draw(RegisterSpace& space, int section, const std::string& text, const std::string& locked = "")
{
    for (size_t a = 0; a < text.size(); ++a) {
        if (!std::isupper(static_cast<unsigned char>(text[a])))
            continue;
        size_t n = 1;
        while (a + n < text.size() && text[a + n] == std::tolower(static_cast<unsigned char>(text[a])))
            ++n;
        RegisterEntry proto;
        proto.Tagname = std::string(1, text[a]);
        proto.Type = n == 1 ? INT16 : n == 2 ? INT32 : n == 4 ? DOUBLE : STRING;
        proto.Locked = locked.find(text[a]) != std::string::npos;
        space.placeObject(section, static_cast<int>(a), static_cast<int>(n), proto);
    }
}

/// Every used record belongs to a whole object: its first register is used, first,
/// with the same count and fields, and the count fits the record's offset. A search
/// and replace may change the tag of some records of an object alone: sameTags false
/// lets tags differ.
inline ::testing::AssertionResult objectsWhole(const RegisterSpace& space, bool sameTags = true)
{
    for (int s = 0; s < kSectionCount; ++s)
        for (int a = 0; a < kRegisterCount; ++a) {
            const RegisterEntry& r = space.at(s, a);
            if (!r.Used)
                continue;
            if (r.Address != static_cast<uint32_t>(a))
                return ::testing::AssertionFailure() << "address field of " << a;
            const RegisterEntry& first = space.at(s, static_cast<int>(r.ObjectStart));
            const long offset = a - static_cast<long>(r.ObjectStart);
            if (!first.Used || !first.isFirst() || first.RegCount != r.RegCount || offset < 0 ||
                offset >= r.RegCount || (sameTags && first.Tagname != r.Tagname) || first.Type != r.Type || first.Locked != r.Locked)
                return ::testing::AssertionFailure() << "broken object at " << sectionName(s) << " " << a;
            if (r.isFirst())
                for (int k = 1; k < r.RegCount; ++k)
                    if (a + k > kLastAddress || !space.at(s, a + k).Used ||
                        space.at(s, a + k).ObjectStart != static_cast<uint32_t>(a))
                        return ::testing::AssertionFailure() << "short object at " << sectionName(s) << " " << a;
        }
    return ::testing::AssertionSuccess();
}

/// The user, scripted: answers and dialog results are queued by the test; every
/// message is recorded.
class ScriptedUser : public EditorDialogs {
public:
    std::vector<std::string> messages;
    std::deque<bool> answers;
    std::function<int(RegisterEditorRules&)> onEdit;
    std::string find, replace;
    int searchResult = kIdOk;
    std::optional<std::string> savePath;
    SaveRequest lastSave;

    void message(const std::string& text, const std::string& caption) override
    {
        messages.push_back(caption + ": " + text);
    }
    bool askYesNo(const std::string& text, const std::string& caption) override
    {
        messages.push_back(caption + "? " + text);
        if (answers.empty())
            return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    int editRegister(RegisterEditorRules& rules) override { return onEdit ? onEdit(rules) : kIdCancel; }
    int searchAndReplace(std::string& f, std::string& r) override
    {
        f = find;
        r = replace;
        return searchResult;
    }
    std::optional<std::string> chooseFileToSave(const SaveRequest& request) override
    {
        lastSave = request;
        return savePath;
    }
};

}  // namespace regtest
