#pragma once
// The command shell: reads command lines from its line editor, runs the built-in
// commands itself and starts every other line as an app (or, when the first word
// names a file of the device directory, as a script of the interpreter).

#include <string>

#include "ClassReadline.h"

class Thread;

class Shell : public Readline {
public:
    /// The product text shown on the remote shell's login screen; set at start-up.
    static std::string appName;

    /// owner is the app running the shell; its standard input/output descriptor is
    /// handed (duplicated) to every command. It may be null: commands then get none.
    Shell(int input, int output, std::string prompt, Thread* owner);
    ~Shell() override;

    void setExitOnError(bool on) { exitOnError_ = on; }
    /// A shell on a connection ends once its output can no longer be written (the
    /// peer has gone), instead of running what the peer sent before it went.
    void setEndOnLostOutput(bool on) { endOnLostOutput_ = on; }
    bool getExitOnError() const { return exitOnError_; }
    bool getEcho() const { return echo_; }

    /// Runs the shell until quit or exit, end of input or a failing command (with
    /// exit on error on); returns the last result.
    int enter();

    /// Runs one command line as an app, or as "kesl " + line when its first word
    /// names a readable file of the device directory, and waits for it. fd becomes
    /// the app's standard input/output and is always consumed: closed with the
    /// app's record, or here when no app takes it. Results: the app's exit value;
    /// 0 for an app started detached; 52 when the app could not be started; 67
    /// when the word is neither an app nor a script.
    static int exec(const std::string& commandLine, int fd);

private:
    bool runBuiltIn(const std::string& word, const std::string& argument);
    int ownerDescriptor() const;

    std::string prompt_;
    Thread* owner_;
    bool echo_ = false;
    bool exitOnError_ = true;
    bool endOnLostOutput_ = false;
    std::string currentLine_;
};
