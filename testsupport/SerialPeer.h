#pragma once
// Serial ports for tests: a pair of pseudo-terminals joined by socat, standing for
// a gateway port under the device root and the line behind it, and a serial driver
// that records what a pseudo-terminal refuses or does not show.
//
// A pseudo-terminal keeps the speed, the input flags (parity checking and marking
// included) and the local modes, but clears the parity-enable flag and forces 8
// data bits; the driver below keeps every setting an app applied, per descriptor.
// RS-485 mode and the modem lines, which a pseudo-terminal refuses, are kept in
// memory.

#include <linux/serial.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CommsLib.h"

namespace testsupport {

/// socat joining two pseudo-terminals whose slave sides are reachable at two link
/// paths. The directories of the links must exist. Ending socat hangs both ends up:
/// reads there see the end of the line and writes fail. The line stands for
/// hardware: socat runs at fieldPriority where the process has the right
/// (FieldPriority.h).
class SocatPair {
public:
    SocatPair(std::string linkA, std::string linkB);
    ~SocatPair();
    SocatPair(const SocatPair&) = delete;
    SocatPair& operator=(const SocatPair&) = delete;

    /// Both links exist (socat runs).
    bool ok() const { return ok_; }
    const std::string& linkA() const { return linkA_; }
    const std::string& linkB() const { return linkB_; }
    /// socat's process; -1 when it does not run.
    pid_t pid() const { return pid_; }
    /// socat runs at fieldPriority.
    bool realTime() const { return realTime_; }
    /// Ends socat now.
    void hangUp();

private:
    std::string linkA_, linkB_;
    pid_t pid_ = -1;
    bool ok_ = false;
    bool realTime_ = false;
};

/// Opens a link of a SocatPair as the far end of a line: read/write, raw, 8 data
/// bits, no parity processing. -1 when it cannot be opened.
int openLineEnd(const std::string& path);

/// Reads exactly n bytes from fd, waiting at most ms in all; returns what came.
std::string readBytes(int fd, size_t n, int ms = 5000);
/// Reads whatever arrives until ms pass without a byte.
std::string readQuiet(int fd, int quietMs);
/// Bytes as lower-case hex pairs joined by blanks ("ff 82").
std::string hex(const std::string& bytes);
/// "ff 82 0a" to bytes.
std::string unhex(const std::string& text);

/// Records the settings applied to every descriptor and keeps RS-485 mode and the
/// modem lines in memory. Installed once for the process and never removed: port
/// tasks of one test may still hold its descriptors while the next begins.
class RecordingSerialDriver : public SerialDriver {
public:
    /// An app's setting of the modem lines, and when it made it.
    struct ModemChange {
        int bits = 0;
        std::chrono::steady_clock::time_point at{};
    };
    struct Port {
        std::string path;
        termios applied{};
        bool rs485 = false;
        int modemBits = 0;
        int flushes = 0;                     ///< discards of pending input or output
        std::vector<ModemChange> changes{};  ///< every setting of the modem lines, in order
    };

    static RecordingSerialDriver& install();

    /// The port last opened at path; false when none was.
    bool find(const std::string& path, Port& out);
    /// Sets the modem-status word of the port last opened at path.
    void setModemBits(const std::string& path, int bits);

    int open(const char* path, int flags) override;
    int setAttr(int fd, const termios* s) override;
    int flush(int fd, int queue) override;
    int getRs485(int fd, serial_rs485* s) override;
    int setRs485(int fd, const serial_rs485* s) override;
    int getModemBits(int fd, int* bits) override;
    int setModemBits(int fd, const int* bits) override;

private:
    std::mutex mutex_;
    std::map<int, Port> ports_;
};

}  // namespace testsupport
