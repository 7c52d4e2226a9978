#include "CommsLib.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iomanip>

#include "TimeLib.h"

int SerialDriver::open(const char* path, int flags)
{
    return ::open(path, flags | O_CLOEXEC);
}
int SerialDriver::getAttr(int fd, termios* settings)
{
    return tcgetattr(fd, settings);
}
int SerialDriver::setAttr(int fd, const termios* settings)
{
    return tcsetattr(fd, TCSANOW, settings);
}
int SerialDriver::flush(int fd, int queue)
{
    return tcflush(fd, queue);
}
int SerialDriver::getRs485(int fd, serial_rs485* settings)
{
    return ioctl(fd, TIOCGRS485, settings);
}
int SerialDriver::setRs485(int fd, const serial_rs485* settings)
{
    return ioctl(fd, TIOCSRS485, settings);
}
int SerialDriver::getModemBits(int fd, int* bits)
{
    return ioctl(fd, TIOCMGET, bits);
}
int SerialDriver::setModemBits(int fd, const int* bits)
{
    return ioctl(fd, TIOCMSET, bits);
}
int SerialDriver::bytesWaiting(int fd, int* count)
{
    return ioctl(fd, FIONREAD, count);
}

namespace {

SerialDriver systemDriver;
std::atomic<SerialDriver*> currentDriver{&systemDriver};

// Switches the driver's RS-485 mode; the other RS-485 settings keep the driver's
// values, and a port without RS-485 support simply keeps its mode.
void setRs485Mode(int fd, bool on)
{
    serial_rs485 rs485;
    std::memset(&rs485, 0, sizeof rs485);
    if (CommsLib::driver().getRs485(fd, &rs485) != 0)
        return;
    if (on)
        rs485.flags |= SER_RS485_ENABLED;
    else
        rs485.flags &= ~static_cast<decltype(rs485.flags)>(SER_RS485_ENABLED);
    CommsLib::driver().setRs485(fd, &rs485);
}

struct LineName {
    int bit;
    const char* name;
};
constexpr LineName kLineNames[] = {
    {TIOCM_LE, "LE  "},  {TIOCM_DTR, "DTR "}, {TIOCM_RTS, "RTS "}, {TIOCM_ST, "ST  "}, {TIOCM_SR, "SR  "},
    {TIOCM_CTS, "CTS "}, {TIOCM_CAR, "CD  "}, {TIOCM_RNG, "RI  "}, {TIOCM_DSR, "DSR "},
};

}  // namespace

SerialDriver* CommsLib::setDriver(SerialDriver* d)
{
    return currentDriver.exchange(d ? d : &systemDriver);
}

SerialDriver& CommsLib::driver()
{
    return *currentDriver.load();
}

speed_t CommsLib::speedFor(int baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    default: return B115200;
    }
}

int CommsLib::serialOpenPort(const std::string& device, int& fd, unsigned int flags, int baud, int dataBits,
                             Parity parity, int stopBits, termios* saved, bool rs485, bool parityCheck)
{
    fd = driver().open(device.c_str(), static_cast<int>(flags));
    if (fd < 0)
        return -1;

    termios tio;
    std::memset(&tio, 0, sizeof tio);
    driver().getAttr(fd, &tio);
    if (saved)
        *saved = tio;

    tio.c_cflag |= CREAD;
    tcflag_t size = CS8;
    switch (dataBits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    default: size = CS8; break;  // any other count gives 8 data bits
    }
    tio.c_cflag = (tio.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | size;
    if (stopBits == 1)
        tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    else
        tio.c_cflag |= CSTOPB;

    if (parity == NOPARITY) {
        tio.c_cflag &= ~static_cast<tcflag_t>(PARENB);
    } else {
        tio.c_cflag |= PARENB;
        if (parity == ODDPARITY)
            tio.c_cflag |= PARODD;
        else
            tio.c_cflag &= ~static_cast<tcflag_t>(PARODD);
        if (parityCheck)
            tio.c_iflag |= INPCK | PARMRK;
        else
            tio.c_iflag &= ~static_cast<tcflag_t>(INPCK | PARMRK);
    }

    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    tio.c_iflag |= IGNBRK;
    tio.c_iflag &= ~static_cast<tcflag_t>(ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXOFF | IXANY | IMAXBEL);
    tio.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;

    speed_t speed = speedFor(baud);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    driver().setAttr(fd, &tio);
    setRs485Mode(fd, rs485);
    driver().flush(fd, TCIOFLUSH);
    return 0;
}

int CommsLib::serialHartInit(const std::string& device, int& fd, termios* saved, bool rs485)
{
    fd = driver().open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;

    termios tio;
    std::memset(&tio, 0, sizeof tio);
    driver().getAttr(fd, &tio);
    if (saved)
        *saved = tio;

    tio.c_iflag = INPCK | PARMRK;
    tio.c_oflag = 0;
    tio.c_cflag = CS8 | CREAD | PARENB | PARODD | CLOCAL;
    tio.c_lflag = 0;
    cfsetispeed(&tio, B1200);
    cfsetospeed(&tio, B1200);

    driver().flush(fd, TCIFLUSH);
    driver().setAttr(fd, &tio);
    setRs485Mode(fd, rs485);
    return 0;
}

int CommsLib::serialRestore(const std::string& /*device*/, int fd, const termios* saved)
{
    if (saved)
        driver().setAttr(fd, saved);
    return close(fd);
}

int CommsLib::waitByte(int fd, int ms)
{
    int count = 0;
    if (driver().bytesWaiting(fd, &count) != 0)
        return -1;
    if (count > 0)
        return count;

    // poll rather than select: a descriptor number above 1023 must not write past
    // a fixed descriptor set.
    pollfd p{fd, POLLIN, 0};
    int rc;
    do {
        rc = poll(&p, 1, ms > 0 ? ms : -1);
    } while (rc < 0 && errno == EINTR && ms <= 0);
    if (rc < 0)
        return -1;
    if (rc == 0)
        return 0;
    if (driver().bytesWaiting(fd, &count) != 0 || count == 0)
        return -1;
    return count;
}

int CommsLib::readBytes(int fd, unsigned char* buf, int n, int firstMs, int nextMs)
{
    if (n <= 0)
        return 0;
    int got = 0;
    while (got < n) {
        int ready = waitByte(fd, got == 0 ? firstMs : nextMs);
        if (ready < 0)
            return -1;
        if (ready == 0)
            return got;
        int want = ready < n - got ? ready : n - got;
        ssize_t r = read(fd, buf + got, static_cast<size_t>(want));
        if (r <= 0)
            return -1;
        got += static_cast<int>(r);
    }
    return got;
}

int CommsLib::writeBytes(int fd, const unsigned char* buf, int n, int delayMs)
{
    if (n <= 0)
        return 0;
    int written = 0;
    while (written < n) {
        ssize_t w = write(fd, buf + written, static_cast<size_t>(n - written));
        if (w < 0)
            return written;
        written += static_cast<int>(w);
        if (delayMs != 0 && written < n)
            TimeLib::sleepMS(static_cast<uint32_t>(delayMs));
    }
    return written;
}

int CommsLib::setRTS(int fd, int on)
{
    int bits = 0;
    if (driver().getModemBits(fd, &bits) != 0)
        return -1;
    if (on)
        bits |= TIOCM_RTS;
    else
        bits &= ~TIOCM_RTS;
    return driver().setModemBits(fd, &bits) == 0 ? 0 : -1;
}

char* CommsLib::getModemStatusText(int fd, char* out)
{
    int bits = 0;
    if (driver().getModemBits(fd, &bits) != 0)
        return nullptr;
    out[0] = '\0';
    for (const auto& line : kLineNames)
        if (bits & line.bit)
            std::strcat(out, line.name);  // nine names of four characters fit 37 bytes
    return out;
}

std::stringstream& CommsLib::dumpBuf(std::stringstream& ss, const std::string& label, const unsigned char* buf, int n)
{
    ss << label;
    ss << std::hex << std::setfill('0');
    for (int i = 0; i < n; ++i)
        ss << std::setw(2) << static_cast<unsigned>(buf[i]) << ' ';
    return ss;
}
