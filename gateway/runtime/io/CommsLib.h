#pragma once
// Serial ports and byte streams: the HART modem ports, the modem tunnel's PC port
// and the Modbus RTU slave's port.

#include <termios.h>

#include <sstream>
#include <string>

struct serial_rs485;

/// The operating-system calls behind the serial ports. The gateway uses the real
/// driver; tests put a pseudo-terminal behind it and record what a pseudo-terminal
/// refuses (RS-485 mode, modem lines).
class SerialDriver {
public:
    virtual ~SerialDriver() = default;
    virtual int open(const char* path, int flags);
    virtual int getAttr(int fd, termios* settings);
    virtual int setAttr(int fd, const termios* settings);  // applied at once
    virtual int flush(int fd, int queue);
    virtual int getRs485(int fd, serial_rs485* settings);
    virtual int setRs485(int fd, const serial_rs485* settings);
    virtual int getModemBits(int fd, int* bits);
    virtual int setModemBits(int fd, const int* bits);
    virtual int bytesWaiting(int fd, int* count);
};

class CommsLib {
public:
    enum Parity { NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2 };

    /// Opens and configures a general serial port. 0, or -1 when it cannot be
    /// opened (fd then holds the failed open's result).
    [[nodiscard]] static int serialOpenPort(const std::string& device, int& fd, unsigned int flags, int baud, int dataBits,
                              Parity parity, int stopBits, termios* saved, bool rs485, bool parityCheck);
    /// Opens a HART modem port: 1200 baud, 8 data bits, odd parity with parity
    /// marking, one stop bit.
    [[nodiscard]] static int serialHartInit(const std::string& device, int& fd, termios* saved, bool rs485);
    /// Puts the saved settings back and closes the port.
    static int serialRestore(const std::string& device, int fd, const termios* saved);

    /// Bytes ready to read; 0 when ms passed without input; -1 on an error or when
    /// the descriptor became readable with nothing to read. ms <= 0 waits forever.
    static int waitByte(int fd, int ms);
    /// Reads up to n bytes: the first wait for the first byte, the next wait for the
    /// others. The count read when n arrived or a wait ran out; -1 on an error.
    static int readBytes(int fd, unsigned char* buf, int n, int firstMs, int nextMs);
    /// Writes n bytes, pausing delayMs between partial writes; the count written.
    static int writeBytes(int fd, const unsigned char* buf, int n, int delayMs);
    /// Asserts or clears RTS; 0, or -1 when the modem lines cannot be read or set.
    static int setRTS(int fd, int on);
    /// Names of the set modem lines ("DTR RTS CTS "); null when they cannot be read.
    /// out must hold at least 37 bytes.
    static char* getModemStatusText(int fd, char* out);
    /// Appends label and each byte as two lower-case hex digits and a blank.
    static std::stringstream& dumpBuf(std::stringstream& ss, const std::string& label, const unsigned char* buf,
                                      int n);

    /// The driver behind every port operation; returns the previous one. Null
    /// restores the operating system's.
    static SerialDriver* setDriver(SerialDriver* driver);
    static SerialDriver& driver();

    /// Line speed constant for a baud rate (every unknown rate is 115200).
    static speed_t speedFor(int baud);
};
