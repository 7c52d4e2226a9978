#include "RegisterEditorRules.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "RegisterSpace.h"

namespace regmapper {

const char* const RegisterEditorRules::kTypes[5] = {"INT16", "INT32", "FLOAT", "DOUBLE", "STRING"};

int leadingNumber(const std::string& text, int fallback)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
        return fallback;
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), INT_MAX);
    return static_cast<int>(negative ? -value : value);
}

void RegisterEditorRules::setTypeText(const std::string& text)
{
    typeText = text;
    setLengthText(std::to_string(RegisterCountFor(text, "1")));
    struct Shown {
        const char* type;
        bool length, byteOrder, bytes, words, longs, help;
    };
    static const Shown table[] = {
        {"INT16", false, true, true, false, false, true},  {"INT32", false, true, true, true, false, true},
        {"FLOAT", false, true, true, true, false, true},   {"DOUBLE", false, true, true, true, true, true},
        {"STRING", true, false, false, false, false, false},
    };
    for (const Shown& s : table) {
        if (text != s.type)
            continue;
        lengthShown = s.length;
        byteOrderShown = s.byteOrder;
        swapBytesShown = s.bytes;
        swapWordsShown = s.words;
        swapLongsShown = s.longs;
        swapHelpShown = s.help;
    }
}

void RegisterEditorRules::setLengthText(const std::string& text)
{
    lengthText = text;
    const int length = leadingNumber(text, 1);
    if (length > shoveRoom) {
        message = kNoRoom;
        okShown = false;
    } else if (length > freeRoom) {
        message = kMoveDown;
        okLabel = "Ok (see warning)";
        okShown = true;
    } else {
        message.clear();
        okLabel = "Ok";
        okShown = true;
    }
}

RegisterEditorRules::OkOutcome RegisterEditorRules::pressOk() const
{
    if (tagname.empty())
        return OkOutcome::Cancelled;
    if (!textFault().empty())
        return OkOutcome::TextRefused;
    if (leadingNumber(lengthText, 0) < 1)
        return OkOutcome::LengthRefused;
    return OkOutcome::Confirmed;
}

std::string RegisterEditorRules::textFault() const
{
    const std::string fault = tagnameFault(tagname);
    return fault.empty() ? descriptionFault(description) : fault;
}

}  // namespace regmapper
