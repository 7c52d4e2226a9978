#pragma once
// The line editor under the shell and the login: reads one line from a descriptor,
// echoes it (or masks it with "*"), handles backspace, recalls earlier lines with
// Ctrl-P and Ctrl-N, and keeps the history.
//
// From a socket it takes what has come at once, but never past the end of the line:
// what follows belongs to whoever reads the connection next (the shell after the
// login, an app the shell starts on it). Other descriptors are read a byte at a time.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <string_view>

class Readline {
public:
    /// Start of every escape sequence the editor writes: ESC "[".
    static const char* const escapeSeq;
    static constexpr int defaultBound = 132;
    /// Characters a line holds at most; further keys are dropped without echo, so
    /// that a peer that never ends its line cannot exhaust the gateway's memory.
    static constexpr size_t maxLineLength = 4096;

    /// Input descriptor 0 (none), output descriptor 1, history bound 132.
    Readline();
    /// bound is the number of history entries kept; 0 keeps no history at all.
    Readline(int input, int output, int bound);
    virtual ~Readline();
    Readline(const Readline&) = delete;
    Readline& operator=(const Readline&) = delete;

    void setPaths(int input, int output);

    /// Writes all of text to the output descriptor; nothing for descriptor 0. With a
    /// deadline, a socket whose peer takes no more is waited for until then only.
    void putString(std::string_view text) const;

    /// Reads one line into line. Returns -1 for input descriptor 0, a failed read,
    /// end of input, ESC or a line not ended before the deadline; else the count of
    /// characters the line held when it was ended (before trimming).
    int getLine(std::string& line, bool mask);

    /// Lines must be ended, and the output taken, before deadline; without one (the
    /// default) the editor waits for ever.
    void setDeadline(std::chrono::steady_clock::time_point deadline)
    {
        deadline_ = deadline;
        hasDeadline_ = true;
    }
    /// The deadline has passed.
    bool pastDeadline() const { return hasDeadline_ && std::chrono::steady_clock::now() >= deadline_; }
    /// Waits for input while the line is still empty, in place of the editor's own
    /// wait: a connection idle between its lines (a ConnectionCap's awaitRequest).
    /// Given the time left until the deadline (0: without limit); greater than 0
    /// when input is there, 0 when the time is up, less than 0 when the input has
    /// ended.
    void setIdleWait(std::function<int(int ms)> wait) { idleWait_ = std::move(wait); }
    /// The last getLine gave up because the deadline passed.
    bool timedOut() const { return timedOut_; }
    /// A write to the output descriptor failed because its peer has gone.
    bool outputLost() const { return outputLost_; }
    /// A write to the output descriptor failed: the peer has gone, or took none of
    /// it before the deadline or within the descriptor's send time limit.
    bool outputFailed() const { return outputFailed_; }

    /// Moves the cursor n columns left and clears to the end of the line.
    void eraseLine(int n) const;

    /// Every history entry, oldest first, as entry "!" CR LF.
    void hist() const;

    /// Cuts text at its first ";" and removes leading and trailing blanks.
    static void trim(std::string& text);

    /// A line ended by CR whose LF has not been read yet. A new editor on the same
    /// input takes it over, so that the LF of a CR LF pair is not read as a line.
    bool lineEndPending() const { return afterCR_; }
    void setLineEndPending(bool pending) { afterCR_ = pending; }

    const std::list<std::string>& history() const { return history_; }

protected:
    int input_ = 0;
    int output_ = 1;

private:
    /// What a key does to the line being read.
    enum KeyEffect { KEY_TAKEN, LINE_ENDED, LINE_ABANDONED };
    /// Input looked at into chunk: greater than 0 bytes of it, 0 at the end of input,
    /// -1 on a failure or when the time is up. From a socket the bytes are only looked
    /// at (taken tells), and takeInput takes those that were used.
    ssize_t lookAtInput(unsigned char* chunk, size_t room, bool idle, bool& taken);
    bool takeInput(size_t count);
    /// Waits for input before the deadline; as idleWait_.
    int waitInput(bool idle);
    KeyEffect key(unsigned char byte, std::string& line, int& n, bool mask);
    void remember(const std::string& line);

    int bound_ = defaultBound;
    std::list<std::string> history_;
    std::string lastLine_;
    std::list<std::string>::iterator cursor_;
    bool afterCR_ = false;
    std::chrono::steady_clock::time_point deadline_{};
    bool hasDeadline_ = false;
    std::function<int(int ms)> idleWait_;
    bool timedOut_ = false;
    /// Not yet known to be anything else than a socket.
    bool inputIsSocket_ = true;
    /// The echo of one look at the input, written at once.
    mutable std::string batch_;
    mutable bool batching_ = false;
    mutable bool outputLost_ = false;
    mutable bool outputFailed_ = false;
};
