#include "ClassInifile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "ClassParser.h"
#include "ClassSyslog.h"
#include "DevicePaths.h"
#include "FileReplace.h"

const std::string Inifile::globSection = "GLOBAL";
const std::string Inifile::keySep = ":";
const std::string Inifile::autoChar = "~";
const std::string Inifile::ignorChars = ";\n\r* ";
const std::string Inifile::incFileCmd = "#include";
const std::string Inifile::iniFileExt = ".ini";

namespace {

// The include line's file name starts behind "#include" and one separating character.
constexpr size_t kIncNameStart = 9;
// Characters that make a comma field an expression.
constexpr const char* kOperatorChars = "+-*/%&|^~><";

// The table of loaded files. Made once and never destroyed: apps may still read it
// while the process exits.
struct Table {
    std::mutex createMutex;  // one load-and-register at a time
    std::mutex mutex;        // guards map
    std::map<std::string, Inifile::Ptr> map;
};

Table& table()
{
    static Table& t = *new Table;
    return t;
}

// Long texts are cut in log lines.
std::string excerpt(const std::string& text)
{
    return text.size() > 60 ? text.substr(0, 60) + "..." : text;
}

// The length of the "name=" that begins field when the expression parser reads the
// field as an assignment (a name, then "=" alone as its operator); 0 otherwise.
size_t assignmentPrefix(const std::string& field)
{
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    auto isNameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    size_t i = 0;
    while (i < field.size() && isBlank(field[i]))
        ++i;
    if (i == field.size() || !(std::isalpha(static_cast<unsigned char>(field[i])) || field[i] == '_'))
        return 0;
    while (i < field.size() && isNameChar(field[i]))
        ++i;
    while (i < field.size() && isBlank(field[i]))
        ++i;
    if (i == field.size() || field[i] != '=')
        return 0;
    // "=" must stand alone: "==", "=<" and the like are other operators.
    if (i + 1 < field.size() && std::strchr("&|<>=+/*%^!", field[i + 1]) != nullptr)
        return 0;
    return i + 1;
}

std::string padRight(const std::string& text, size_t width)
{
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

// ---- Construction and the table

Inifile::Inifile(const std::string& name, const std::string& description) : Object(name, description)
{
    if (findInifile(name))
        return;
    std::unique_lock lock(entriesMutex_);
    load(name, {}, 0);
}

Inifile::Inifile(const std::string& name, const std::string& description, const LoadOptions& options)
    : Inifile(name, description, LoadTag{}, &options)
{
}

Inifile::Inifile(const std::string& name, const std::string& description, LoadTag, const LoadOptions* options)
    : Object(name, description)
{
    std::unique_lock lock(entriesMutex_);
    options_ = options;
    load(name, {}, 0);
    options_ = nullptr;
}

Inifile::~Inifile() = default;

Inifile::Ptr Inifile::create(const std::string& name, const std::string& description)
{
    return create(name, description, LoadOptions{});
}

Inifile::Ptr Inifile::create(const std::string& name, const std::string& description, const LoadOptions& options)
{
    Table& t = table();
    std::lock_guard createLock(t.createMutex);
    if (findInifile(name))
        return Ptr(new Inifile(name, description));  // stays empty: the name is taken

    Ptr ini(new Inifile(name, description, LoadTag{}, &options));
    ini->registered_ = true;
    std::lock_guard lock(t.mutex);
    t.map.emplace(name, ini);
    return ini;
}

Inifile::Ptr Inifile::findInifile(const std::string& name)
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.map.find(name);
    return it == t.map.end() ? nullptr : it->second;
}

bool Inifile::unload(const std::string& name)
{
    Ptr gone;  // freed, if it was the last reference, after the table lock is let go
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.map.find(name);
    if (it == t.map.end())
        return false;
    gone = std::move(it->second);
    t.map.erase(it);
    return true;
}

void Inifile::printTable(std::ostream& out)
{
    std::vector<Ptr> files;
    {
        Table& t = table();
        std::lock_guard lock(t.mutex);
        for (const auto& [name, ini] : t.map)
            files.push_back(ini);
    }
    for (const auto& ini : files)
        out << padRight(ini->getName(), 20) << ": " << ini->getDescription() << "\r\n";
}

// ---- Reading values

std::string Inifile::getValue(const std::string& key, const std::string& def) const
{
    std::string full = key.find(keySep) == std::string::npos ? globSection + keySep + key : key;
    std::shared_lock lock(entriesMutex_);
    size_t at = entries_.find(full);
    return at == IniStore::npos ? def : std::string(entries_.value(at));
}

std::string Inifile::createKey(const std::string& section, const std::string& key)
{
    if (section.find(keySep) != std::string::npos)
        return section + key;
    return section + keySep + key;
}

std::string Inifile::createItem(int n)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%s%04d", autoChar.c_str(), n);
    return buf;
}

int Inifile::parseFields(const std::string& text, std::vector<std::string>& fields)
{
    int count = 0;
    std::string field;
    for (char c : text) {
        if (c == '\r' || c == ';')
            break;
        if (c == ',') {
            fields.push_back(field);
            field.clear();
            ++count;
            continue;
        }
        if (std::iscntrl(static_cast<unsigned char>(c)))
            continue;
        field += c;
    }
    if (!field.empty()) {
        fields.push_back(field);
        ++count;
    }
    return count;
}

std::string Inifile::getFieldItem(const std::vector<std::string>& fields, const std::string& name,
                                  const std::string& def)
{
    for (const auto& field : fields) {
        size_t eq = field.find('=');
        if (eq != std::string::npos && field.compare(0, eq, name) == 0 && eq == name.size())
            return field.substr(eq + 1);
    }
    return def;
}

void Inifile::clean(std::string& text)
{
    size_t semi = text.find(';');
    if (semi != std::string::npos)
        text.erase(semi);
    text.erase(std::remove_if(text.begin(), text.end(),
                              [](char c) { return std::iscntrl(static_cast<unsigned char>(c)) != 0; }),
               text.end());
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    text.erase(text.find_last_not_of(' ') + 1);
    text.erase(0, first);
}

size_t Inifile::size() const
{
    std::shared_lock lock(entriesMutex_);
    return entries_.size();
}

// ---- Changing, writing, printing

void Inifile::addEntry(const std::string& section, const std::string& key, const std::string& value)
{
    std::unique_lock lock(entriesMutex_);
    addEntryLocked(section, key, value);
    entries_.sort();
}

void Inifile::addEntryLocked(const std::string& section, const std::string& key, const std::string& value)
{
    std::string prefix = section.find(keySep) == std::string::npos ? section + keySep : section;
    entries_.append(prefix + key, value);
    entries_.append(prefix, "");
}

void Inifile::empty()
{
    std::unique_lock lock(entriesMutex_);
    entries_.clear();
    sectionItems_.clear();
    itemCount_ = 0;
}

std::string Inifile::formatEntry(const std::string& key, const std::string& value)
{
    size_t colon = key.find(keySep);
    if (colon != std::string::npos && value.empty())
        return "[" + key.substr(0, colon) + "]";
    if (key.find(autoChar) != std::string::npos)
        return value;
    return (colon == std::string::npos ? key : key.substr(colon + 1)) + "=" + value;
}

bool Inifile::write() const
{
    const char* self = getName().c_str();
    if (!DevicePaths::isSafeRelativeName(getName())) {
        tdebug(3, "Inifile %s: invalid file name", self);
        return false;
    }
    std::string content;
    {
        std::shared_lock lock(entriesMutex_);
        for (size_t i = 0; i < entries_.size(); ++i)
            content += formatEntry(std::string(entries_.key(i)), std::string(entries_.value(i))) + '\n';
    }
    const std::string path = getKV3Dir() + getName() + iniFileExt;
    const int error = FileReplace::replace(path, content, "Inifile " + getName());
    if (error != 0) {
        tdebug(3, "Inifile %s: Cannot write %s: %s", self, path.c_str(), FileReplace::reason(error).c_str());
        return false;
    }
    return true;
}

void Inifile::print(std::ostream& out) const
{
    std::shared_lock lock(entriesMutex_);
    for (size_t i = 0; i < entries_.size(); ++i)
        out << padRight(std::string(entries_.key(i)), 40) << ": " << entries_.value(i) << "\r\n";
}

// ---- Loading

void Inifile::load(const std::string& fileName, const std::vector<std::string>& params, int depth)
{
    const char* self = getName().c_str();
    if (!DevicePaths::isSafeRelativeName(fileName)) {
        tdebug(3, "Inifile %s: invalid file name %s", self, excerpt(fileName).c_str());
        return;
    }
    if (std::find(includeChain_.begin(), includeChain_.end(), fileName) != includeChain_.end()) {
        tdebug(3, "Inifile %s: include cycle at %s%s", self, fileName.c_str(), iniFileExt.c_str());
        return;
    }
    if (depth > maxIncludeDepth) {
        tdebug(3, "Inifile %s: includes nested too deep at %s%s", self, fileName.c_str(), iniFileExt.c_str());
        return;
    }

    // The including file goes on in its own section once this one is read.
    std::string outerPrefix = currentPrefix_;
    currentPrefix_ = globSection + keySep;
    includeChain_.push_back(fileName);

    std::unique_ptr<std::istream> in;
    if (options_ && options_->open)
        in = options_->open(fileName);
    else
        in = std::make_unique<std::ifstream>(getKV3Dir() + fileName + iniFileExt, std::ios::binary);
    if (in && *in) {
        std::string line;
        while (std::getline(*in, line))
            handleLine(line, fileName, params, depth);
        addSection("");
    } else if (options_ && options_->observer) {
        options_->observer->missing(fileName);
    }

    includeChain_.pop_back();
    entries_.sort();
    if (!options_ || options_->computeValues)
        resolveLocked();
    if (depth == 0)
        entries_.compact();
    currentPrefix_ = outerPrefix;
}

void Inifile::handleLine(std::string& line, const std::string& fileName, const std::vector<std::string>& params,
                         int depth)
{
    if (line.empty() || ignorChars.find(line[0]) != std::string::npos)
        return;

    if (!params.empty() && !replaceParams(line, params)) {
        tdebug(3, "Inifile %s: placeholder loop in %s%s, line skipped", getName().c_str(), fileName.c_str(),
               iniFileExt.c_str());
        return;
    }

    if (line.find(incFileCmd) != std::string::npos) {
        std::string incName = getIncFileName(line);
        if (incName.empty())
            return;
        std::vector<std::string> incParams;
        size_t open = line.find('(');
        size_t close = line.find(')');
        if (open != std::string::npos && close != std::string::npos && close > open + 1)
            parseFields(line.substr(open + 1, close - open - 1), incParams);
        // Keep this section's count: an included file that enters the same section
        // must number its automatic items on, not over the ones read so far.
        addSection("");
        load(incName, incParams, depth + 1);
        // Back in this file's section: its automatic items go on from its own count,
        // not from the count of the section the included file ended in.
        itemCount_ = sectionItems_[currentPrefix_];
        return;
    }

    if (!line.empty() && line[0] == '[') {
        size_t close = line.find(']');
        if (close != std::string::npos) {
            addSection(line.substr(1, close - 1));
            // "[]" names no section: it only keeps the count.
            if (close > 1 && options_ && options_->observer)
                options_->observer->section(currentPrefix_);
        }
        return;
    }

    std::string key, value;
    bool automatic = false;
    parseItemValue(line, key, value, automatic);
    if (automatic)
        key = createItem(itemCount_++);
    addEntryLocked(currentPrefix_, key, value);
    if (options_ && options_->observer) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        options_->observer->item(line, currentPrefix_, key, value, automatic);
    }
}

bool Inifile::replaceParams(std::string& line, const std::vector<std::string>& params) const
{
    static const std::string mark = "{$P";
    int replacements = 0;
    size_t from = 0;
    for (;;) {
        size_t at = line.find(mark, from);
        if (at == std::string::npos)
            return true;
        size_t close = line.find('}', at + mark.size());
        if (close == std::string::npos)
            return true;  // no placeholder can be complete from here on

        // The index: a decimal number after optional blanks; anything behind it up to
        // the "}" does not count. A placeholder without a usable index stays as written.
        size_t i = at + mark.size();
        while (i < close && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        size_t digits = i;
        size_t index = 0;
        while (i < close && std::isdigit(static_cast<unsigned char>(line[i])) && i - digits < 9)
            index = index * 10 + static_cast<size_t>(line[i++] - '0');
        if (i == digits || index >= params.size()) {
            from = at + mark.size();
            continue;
        }

        // A parameter that holds its own placeholder would be replaced for ever.
        if (++replacements > maxReplacements ||
            line.size() - (close - at + 1) + params[index].size() > maxValueLength)
            return false;
        line.replace(at, close - at + 1, params[index]);
        from = 0;
    }
}

std::string Inifile::getIncFileName(const std::string& line)
{
    if (line.size() <= kIncNameStart)
        return "";
    size_t ext = line.find(iniFileExt, kIncNameStart);
    if (ext == std::string::npos)
        return "";
    return line.substr(kIncNameStart, ext - kIncNameStart);
}

void Inifile::addSection(const std::string& name)
{
    sectionItems_[currentPrefix_] = itemCount_;
    if (name.empty())
        return;
    currentPrefix_ = name.find(keySep) == std::string::npos ? name + keySep : name;
    auto it = sectionItems_.find(currentPrefix_);
    itemCount_ = it == sectionItems_.end() ? 0 : it->second;
    entries_.append(currentPrefix_, "");
}

void Inifile::parseItemValue(const std::string& line, std::string& key, std::string& value, bool& automatic)
{
    size_t eq = line.find('=');
    size_t comma = line.find(',');
    automatic = eq == std::string::npos || (comma != std::string::npos && comma < eq);
    if (automatic) {
        key.clear();
        value = line.substr(0, line.find('\r'));
    } else {
        key = line.substr(0, eq);
        value = line.substr(eq + 1);
        value.erase(std::min(value.find('\r'), value.size()));
        clean(key);
    }
    clean(value);
}

// ---- Computation

void Inifile::resolve()
{
    std::unique_lock lock(entriesMutex_);
    resolveLocked();
}

void Inifile::resolveLocked()
{
    for (size_t i = 0; i < entries_.size(); ++i) {
        std::string value(entries_.value(i));
        if (resolveValueLocked(value, std::string(entries_.key(i))))
            entries_.setValue(i, value);
    }
}

bool Inifile::resolveValue(std::string& value) const
{
    std::shared_lock lock(entriesMutex_);
    return resolveValueLocked(value, "");
}

bool Inifile::resolveValueLocked(std::string& value, const std::string& key) const
{
    const std::string original = value;
    bool changed = false;

    // References "$(SECTION:KEY)", replaced textually and searched again.
    int replacements = 0;
    for (;;) {
        size_t dollar = value.find('$');
        if (dollar == std::string::npos)
            break;
        size_t open = value.find('(', dollar);
        if (open == std::string::npos)
            break;
        size_t close = value.find(')', open);
        if (close == std::string::npos)
            break;
        size_t at = entries_.find(std::string_view(value).substr(open + 1, close - open - 1));
        if (at == IniStore::npos)
            break;
        const std::string_view target = entries_.value(at);
        // A value that refers to itself, directly or through others, would grow or
        // turn for ever: give it up and keep it as written.
        if (++replacements > maxReplacements ||
            value.size() - (close - dollar + 1) + target.size() > maxValueLength) {
            tdebug(3, "Inifile %s: reference loop or value too long in %s%s%s", getName().c_str(), key.c_str(),
                   key.empty() ? "" : " = ", excerpt(original).c_str());
            value = original;
            return false;
        }
        value.replace(dollar, close - dollar + 1, target);
        changed = true;
    }

    // Comma fields with an operator character are expressions. In a list of fields a
    // field "name=expression" is a named field that its reader looks up by name
    // (ELEM=1+2 of a tag line): it keeps its name, and only the expression becomes
    // its result. A value of one field is an expression as a whole.
    std::vector<std::string> fields;
    parseFields(value, fields);
    for (auto& field : fields) {
        if (field.find_first_of(kOperatorChars) == std::string::npos)
            continue;
        changed = true;
        Parser parser;
        char answer[Parser::answerLength];
        if (!parser.parse(field.c_str(), answer))
            continue;
        const size_t named = fields.size() > 1 ? assignmentPrefix(field) : 0;
        field = field.substr(0, named) + answer;
    }

    std::string joined;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            joined += ',';
        joined += fields[i];
    }
    value = joined;
    return changed;
}
