#pragma once
// Writes a configuration out as ini text with its includes expanded: every item
// line of every included file, placeholders replaced by the include's parameters,
// in the order the gateway's loader reads them. References and expressions stay
// as written: the gateway computes them when it loads the text.
//
// Contract: loading the text that the expander wrote (on its own, in a fresh
// object) gives exactly the entries that loading the original file with its
// includes gives, before values are computed. Three things keep that true where
// the bare lines would not:
//   - a section line is written wherever the entries' section changes without one
//     (an included file starts in GLOBAL; its includer goes on in its own section);
//   - a value-only line whose automatic number a reader of the text would count
//     differently is written with its "~" key (as "~0004=value");
//   - a line that only its parameters made read differently from the text (a
//     parameter that starts it with a blank, say) is written in its plain form.
// An entry that no ini line can carry (a key that begins with "*" or "[") is not
// written; unwritable() names it.

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "ClassInifile.h"

class IniExpander : public Inifile::LoadObserver {
public:
    /// Lines go to out, each ended by CR LF (the gateway's configuration files).
    explicit IniExpander(std::ostream& out);

    void section(const std::string& prefix) override;
    void item(const std::string& line, const std::string& prefix, const std::string& key, const std::string& value,
              bool automatic) override;
    void missing(const std::string& name) override;

    /// Files named by the configuration that could not be opened, in the order met.
    const std::vector<std::string>& missingFiles() const { return missing_; }
    /// Full keys of the entries that were not written.
    const std::vector<std::string>& unwritable() const { return unwritable_; }

    /// The section name whose section line makes prefix current.
    static std::string sectionName(const std::string& prefix);

private:
    void enter(const std::string& prefix);
    bool readsBackAs(const std::string& line, const std::string& key, const std::string& value,
                     bool automatic) const;
    void writeLine(const std::string& line);

    std::ostream& out_;
    // What a reader of the text has seen so far: its section, its running
    // automatic count and the counts saved for the sections it left.
    std::string prefix_;  // empty: nothing written yet
    int itemCount_ = 0;
    std::map<std::string, int> sectionItems_;

    std::vector<std::string> missing_;
    std::vector<std::string> unwritable_;
};
