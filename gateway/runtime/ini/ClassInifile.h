#pragma once
// The gateway's configuration files: ini files of the device directory read into
// memory with their includes, one flat ordered table of "SECTION:KEY" -> value per
// loaded file, values computed from references and expressions after every load.
//
// Sharing rule. Loaded files are held by shared ownership: the table of loaded files
// holds one reference, and every reader holds one for as long as it reads:
//
//     Inifile::Ptr master = Inifile::findInifile("master");
//     if (!master)
//         return 45;
//     std::string port = master->getValue(Inifile::createKey("INETD", "intercom"), "");
//
// Unloading (Inifile::unload, the ini app) only takes the file out of the table: a
// reader that still holds its Ptr goes on reading the same, complete content, and the
// content is freed when the last Ptr is dropped. So no reader ever meets a freed file,
// whichever thread unloads it. A file is entered in the table only once it is fully
// loaded and computed, so findInifile never returns a half-loaded file. The entries
// of one object are guarded by its own reader/writer lock, so addEntry and empty on a
// shared object do not tear a concurrent getValue either.

#include <cstddef>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ClassObject.h"
#include "IniStore.h"

class Inifile : public Object {
public:
    using Ptr = std::shared_ptr<Inifile>;

    // Fixed texts of the language.
    static const std::string globSection;  // "GLOBAL": keys before the first section, keys without a section
    static const std::string keySep;       // ":" between section and key
    static const std::string autoChar;     // "~": first character of automatic item keys
    static const std::string ignorChars;   // first characters of comment lines: ; LF CR * blank
    static const std::string incFileCmd;   // "#include"
    static const std::string iniFileExt;   // ".ini"

    /// Includes nested deeper than this are not loaded (a chain of distinct names;
    /// a file that includes itself is caught at once).
    static constexpr int maxIncludeDepth = 16;
    /// Placeholder replacements in one line, and reference replacements in one
    /// value, beyond which the line or value is given up as a loop.
    static constexpr int maxReplacements = 1000;
    /// A value that grows beyond this many characters through references is given
    /// up as a loop too.
    static constexpr size_t maxValueLength = 65536;

    /// Told of each line that a load takes in, in the order read, includes
    /// expanded in place: for a tool that writes a configuration out as the
    /// gateway will read it.
    class LoadObserver {
    public:
        virtual ~LoadObserver() = default;
        /// A section line; prefix is the section prefix it makes current.
        virtual void section(const std::string& prefix) = 0;
        /// An item line with its placeholders replaced (its line end kept out), the
        /// prefix of the section it lands in, its key there (the "~" key for a line
        /// without one) and its cleaned value.
        virtual void item(const std::string& line, const std::string& prefix, const std::string& key,
                          const std::string& value, bool automatic) = 0;
        /// A file to be read (its name without ".ini") that could not be opened.
        virtual void missing(const std::string& name) = 0;
    };

    /// How a load finds its files, who is told of its lines and whether it
    /// computes values. The defaults are the gateway's own load; the PC tools that
    /// read a configuration outside the device directory change them.
    struct LoadOptions {
        /// Opens the file of a name (without ".ini") for reading; null when there is
        /// none. Unset: the file getKV3Dir() + name + ".ini".
        std::function<std::unique_ptr<std::istream>(const std::string& name)> open;
        LoadObserver* observer = nullptr;
        /// False leaves references and expressions as written.
        bool computeValues = true;
    };

    /// Loads getKV3Dir() + name + ".ini" with its includes into a new object that is
    /// NOT entered in the table of loaded files; when that table already holds the
    /// name, the object stays empty (nothing is read). For a private copy, such as
    /// the definitions file that start-up rebuilds and writes.
    Inifile(const std::string& name, const std::string& description);
    /// Loads name with these options into a new object that is not entered in the
    /// table of loaded files (whether or not the table holds the name).
    Inifile(const std::string& name, const std::string& description, const LoadOptions& options);
    virtual ~Inifile();
    Inifile(const Inifile&) = delete;
    Inifile& operator=(const Inifile&) = delete;

    // The table of loaded files.

    /// Loads the file as the constructor does and enters it in the table under its
    /// name. When the name is already loaded, the table is not changed and the
    /// object returned is a new, empty, unregistered one (isRegistered false). A
    /// missing file is no error: the object is registered with no entries.
    static Ptr create(const std::string& name, const std::string& description);
    /// create, loading with these options.
    static Ptr create(const std::string& name, const std::string& description, const LoadOptions& options);
    /// The loaded file of exactly that name, or null.
    static Ptr findInifile(const std::string& name);
    /// Takes the named file out of the table; false when it was not loaded. Readers
    /// that hold it keep a valid object until they drop it.
    static bool unload(const std::string& name);
    /// Every loaded file in name order: name left-aligned in 20 characters, ": ",
    /// description, CR LF.
    static void printTable(std::ostream& out);

    /// True when this object was entered in the table by create.
    bool isRegistered() const { return registered_; }

    // Reading values.

    /// The value of the full key "SECTION:KEY"; a key without a colon is looked up
    /// in section GLOBAL. Absent keys give def.
    std::string getValue(const std::string& key, const std::string& def = "") const;
    /// section + ":" + key, or section + key when the section holds a colon.
    static std::string createKey(const std::string& section, const std::string& key);
    /// "~" and n in decimal, zero-filled to at least 4 digits.
    static std::string createItem(int n);
    /// Appends the comma fields of text to fields and returns how many it appended.
    /// A CR or ";" ends the text, control characters are dropped, blanks stay, empty
    /// fields count, an empty last field is not appended.
    static int parseFields(const std::string& text, std::vector<std::string>& fields);
    /// The rest of the first field that begins with name + "=", else def.
    static std::string getFieldItem(const std::vector<std::string>& fields, const std::string& name,
                                    const std::string& def);
    /// Cuts text at its first ";", drops every control character and trims blanks.
    static void clean(std::string& text);
    /// How the loader reads an item line: with a key when it holds an "=" and no
    /// comma before it, else automatic (value only); key and value cleaned.
    static void parseItemValue(const std::string& line, std::string& key, std::string& value, bool& automatic);
    /// Number of entries (item keys, section markers, automatic items).
    size_t size() const;

    // Changing and writing.

    /// Sets section:key (":" added to a section without one) and the section marker.
    void addEntry(const std::string& section, const std::string& key, const std::string& value);
    /// Removes every entry and saved section count; the object stays registered.
    void empty();
    /// Replaces getKV3Dir() + name + ".ini" whole with the entries in key order
    /// (see FileReplace.h); false, with the earlier file kept and the reason
    /// logged, when it cannot be written.
    bool write() const;
    /// Every entry: full key left-aligned in 40 characters, ": ", value, CR LF.
    virtual void print(std::ostream& out) const;

    // Computation of values (references "$(SECTION:KEY)" and expressions).

    /// Computes every entry once, in key order.
    void resolve();
    /// Computes one value in place; true when a reference was replaced or a field
    /// was handed to the expression parser.
    bool resolveValue(std::string& value) const;

private:
    struct LoadTag {};
    Inifile(const std::string& name, const std::string& description, LoadTag, const LoadOptions* options);

    void load(const std::string& fileName, const std::vector<std::string>& params, int depth);
    void handleLine(std::string& line, const std::string& fileName, const std::vector<std::string>& params,
                    int depth);
    bool replaceParams(std::string& line, const std::vector<std::string>& params) const;
    static std::string getIncFileName(const std::string& line);
    void addSection(const std::string& name);
    void addEntryLocked(const std::string& section, const std::string& key, const std::string& value);
    static std::string formatEntry(const std::string& key, const std::string& value);
    bool resolveValueLocked(std::string& value, const std::string& key) const;
    void resolveLocked();

    int itemCount_ = 0;
    std::map<std::string, int> sectionItems_;
    IniStore entries_;  // ordered outside a load
    bool registered_ = false;

    std::string currentPrefix_;                    // loader state: the section being read
    std::vector<std::string> includeChain_;        // loader state: files being read
    const LoadOptions* options_ = nullptr;         // loader state: null for the gateway's own load

    mutable std::shared_mutex entriesMutex_;
};
