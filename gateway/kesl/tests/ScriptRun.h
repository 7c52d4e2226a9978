#pragma once
// Runs a compiled script in the test's own thread, without an app: decoded from
// memory, its start function called, its end (an error or the exit instruction)
// caught. The run's tables and stacks stay for the test to look at.

#include <memory>
#include <string>

#include "KeslInterpreter.h"
#include "KeslLoader.h"
#include "KeslScript.h"
#include "TestSupport.h"

namespace kesltest {

struct ScriptRun {
    kesl::Glob g;
    const char* loadError = nullptr;  // the loader's text, null when it loaded
    bool ended = false;               // stopped by an error or the exit instruction
    std::string error;                // "text detail" of a run-time error

    /// The value on top of the expression stack (what the start function returned).
    kesl::KeslValue top()
    {
        kesl::KeslValue v;
        if (g.expressionStack->entries > 0)
            kesl::GetValue(g, kesl::popObject(g), v);
        return v;
    }
    /// Element e of variable var as the interpreter reads it.
    kesl::KeslValue variable(uint32_t var, uint32_t e = 0)
    {
        kesl::KeslValue v;
        kesl::GetVariable(g, kesl::KESL_EXPOBJ{kesl::OBJ_VARIABLE, var, 0, e}, v);
        return v;
    }
    /// The text in a byte variable's storage up to its NUL.
    std::string text(uint32_t var)
    {
        const auto& v = g.script.variables.at(var);
        return std::string(reinterpret_cast<const char*>(v.storage.get()));
    }
};

/// predecode false: the script runs word by word, without its decoded form.
inline std::unique_ptr<ScriptRun> runScript(const std::string& file, bool predecode = true)
{
    auto run = std::make_unique<ScriptRun>();
    std::string variableName;
    kesl::createStacks(run->g);
    run->loadError = kesl::decodeScript(reinterpret_cast<const uint8_t*>(file.data()), file.size(),
                                        run->g.script, variableName, predecode);
    if (run->loadError)
        return run;
    try {
        kesl::Call(run->g, run->g.script.startFunction);
    } catch (const kesl::ScriptEnd& end) {
        run->ended = true;
        run->error = end.text.empty() ? "" : end.text + " " + end.detail;
    }
    return run;
}

}  // namespace kesltest
