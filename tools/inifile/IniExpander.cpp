#include "IniExpander.h"

#include <vector>

IniExpander::IniExpander(std::ostream& out) : out_(out) {}

std::string IniExpander::sectionName(const std::string& prefix)
{
    // A name without a colon gets one appended; a name with one is its own prefix.
    const size_t colon = prefix.find(Inifile::keySep);
    if (colon != std::string::npos && colon + 1 == prefix.size())
        return prefix.substr(0, colon);
    return prefix;
}

void IniExpander::section(const std::string& prefix)
{
    enter(prefix);
}

void IniExpander::enter(const std::string& prefix)
{
    writeLine("[" + sectionName(prefix) + "]");
    if (!prefix_.empty())
        sectionItems_[prefix_] = itemCount_;
    prefix_ = prefix;
    auto it = sectionItems_.find(prefix_);
    itemCount_ = it == sectionItems_.end() ? 0 : it->second;
}

void IniExpander::item(const std::string& line, const std::string& prefix, const std::string& key,
                       const std::string& value, bool automatic)
{
    if (prefix != prefix_)
        enter(prefix);

    // The line as read, then its plain form, then the entry with its key spelt out.
    struct Candidate {
        std::string line;
        bool automatic;
    };
    const std::string spelt = key + "=" + value;
    const std::vector<Candidate> candidates =
        automatic ? std::vector<Candidate>{{line, true}, {value, true}, {spelt, false}}
                  : std::vector<Candidate>{{line, false}, {spelt, false}};
    for (const Candidate& c : candidates) {
        if (readsBackAs(c.line, key, value, c.automatic)) {
            writeLine(c.line);
            if (c.automatic)
                ++itemCount_;
            return;
        }
    }
    unwritable_.push_back(prefix + key);
}

bool IniExpander::readsBackAs(const std::string& line, const std::string& key, const std::string& value,
                              bool automatic) const
{
    // The reader's own tests, in its order, on the line as it will read it.
    if (line.empty() || Inifile::ignorChars.find(line[0]) != std::string::npos)
        return false;
    if (line.find(Inifile::incFileCmd) != std::string::npos || line[0] == '[')
        return false;
    std::string readKey, readValue;
    bool readAutomatic = false;
    Inifile::parseItemValue(line + "\r", readKey, readValue, readAutomatic);
    if (readAutomatic != automatic || readValue != value)
        return false;
    return automatic ? Inifile::createItem(itemCount_) == key : readKey == key;
}

void IniExpander::missing(const std::string& name)
{
    missing_.push_back(name);
}

void IniExpander::writeLine(const std::string& line)
{
    out_ << line << "\r\n";
}
