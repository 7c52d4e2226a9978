#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/serial.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "CommsLib.h"
#include "TestSupport.h"

namespace {

// A pseudo-terminal keeps speeds and local modes but forces 8 data bits without
// parity, and refuses RS-485 and modem lines: this driver records what the port
// was told and keeps RS-485 and the modem lines in memory.
class RecordingDriver : public SerialDriver {
public:
    termios applied{};
    serial_rs485 rs485{};
    int rs485Sets = 0;
    int modemBits = 0;
    bool modemFails = false;

    int setAttr(int fd, const termios* s) override
    {
        applied = *s;
        return SerialDriver::setAttr(fd, s);
    }
    int getRs485(int, serial_rs485* s) override
    {
        *s = rs485;
        return 0;
    }
    int setRs485(int, const serial_rs485* s) override
    {
        rs485 = *s;
        ++rs485Sets;
        return 0;
    }
    int getModemBits(int, int* bits) override
    {
        if (modemFails)
            return -1;
        *bits = modemBits;
        return 0;
    }
    int setModemBits(int, const int* bits) override
    {
        modemBits = *bits;
        return 0;
    }
};

class CommsLibTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(openpty(&master_, &slave_, name_, nullptr, nullptr), 0);
        previous_ = CommsLib::setDriver(&driver_);
    }
    void TearDown() override
    {
        CommsLib::setDriver(previous_);
        close(master_);
        close(slave_);
    }

    termios settingsOf(int fd)
    {
        termios t{};
        tcgetattr(fd, &t);
        return t;
    }

    int master_ = -1, slave_ = -1;
    char name_[64] = {};
    RecordingDriver driver_;
    SerialDriver* previous_ = nullptr;
};

TEST_F(CommsLibTest, OpenPortSpeeds)
{
    struct Case {
        int baud;
        speed_t speed;
    };
    for (Case c : {Case{1200, B1200}, Case{2400, B2400}, Case{4800, B4800}, Case{9600, B9600}, Case{19200, B19200},
                   Case{38400, B38400}, Case{57600, B57600}, Case{0, B115200}, Case{300, B115200},
                   Case{115200, B115200}}) {
        int fd = -1;
        termios saved{};
        ASSERT_EQ(CommsLib::serialOpenPort(name_, fd, O_RDWR | O_NOCTTY | O_NONBLOCK, c.baud, 8, CommsLib::NOPARITY,
                                           1, &saved, false, false),
                  0);
        termios t = settingsOf(fd);
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.baud;
        EXPECT_EQ(cfgetispeed(&t), c.speed) << c.baud;
        CommsLib::serialRestore(name_, fd, &saved);
    }
}

TEST_F(CommsLibTest, OpenPortFraming)
{
    // Mark the input parity flags first, so that parity none can be seen to leave them.
    termios before = settingsOf(slave_);
    before.c_iflag |= INPCK | PARMRK;
    tcsetattr(slave_, TCSANOW, &before);

    int fd = -1;
    ASSERT_EQ(CommsLib::serialOpenPort(name_, fd, O_RDWR | O_NOCTTY, 9600, 7, CommsLib::NOPARITY, 2, nullptr, true,
                                       false),
              0);
    termios t = driver_.applied;
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_cflag & CREAD);
    EXPECT_FALSE(t.c_cflag & PARENB);
    EXPECT_EQ(t.c_iflag & (INPCK | PARMRK), static_cast<tcflag_t>(INPCK | PARMRK));
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_TRUE(driver_.rs485.flags & SER_RS485_ENABLED);
    close(fd);

    ASSERT_EQ(CommsLib::serialOpenPort(name_, fd, O_RDWR | O_NOCTTY, 9600, 8, CommsLib::EVENPARITY, 1, nullptr, false,
                                       false),
              0);
    t = driver_.applied;
    EXPECT_TRUE(t.c_cflag & PARENB);
    EXPECT_FALSE(t.c_cflag & PARODD);
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    EXPECT_EQ(t.c_iflag & (INPCK | PARMRK), 0u);  // parity checking off clears both
    EXPECT_FALSE(driver_.rs485.flags & SER_RS485_ENABLED);
    close(fd);
}

TEST_F(CommsLibTest, HartInitSetsTheHartFormatAndSavesThePrevious)
{
    termios before = settingsOf(slave_);
    cfsetospeed(&before, B9600);
    cfsetispeed(&before, B9600);
    before.c_cflag |= CSTOPB;
    tcsetattr(slave_, TCSANOW, &before);

    int fd = -1;
    termios saved{};
    ASSERT_EQ(CommsLib::serialHartInit(name_, fd, &saved, true), 0);
    termios t = driver_.applied;
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B1200));
    termios onPort = settingsOf(fd);
    EXPECT_EQ(cfgetospeed(&onPort), static_cast<speed_t>(B1200));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_TRUE((t.c_cflag & (PARENB | PARODD)) == (PARENB | PARODD));
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(INPCK | PARMRK));
    EXPECT_EQ(cfgetospeed(&saved), static_cast<speed_t>(B9600));
    EXPECT_TRUE(driver_.rs485.flags & SER_RS485_ENABLED);
    CommsLib::serialRestore(name_, fd, &saved);
    EXPECT_EQ(cfgetospeed(&before), cfgetospeed(&saved));
}

TEST_F(CommsLibTest, OpenFailure)
{
    int fd = 0;
    EXPECT_EQ(CommsLib::serialHartInit("/nonexistent/ttyS9", fd, nullptr, false), -1);
    EXPECT_LT(fd, 0);
    EXPECT_EQ(CommsLib::serialOpenPort("/nonexistent/ttyS9", fd, O_RDWR, 9600, 8, CommsLib::NOPARITY, 1, nullptr,
                                       false, false),
              -1);
}

TEST_F(CommsLibTest, WaitAndReadWithTimeouts)
{
    termios raw{};
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    unsigned char buf[16];

    EXPECT_EQ(CommsLib::waitByte(slave_, 20), 0);
    EXPECT_EQ(CommsLib::readBytes(slave_, buf, 10, 30, 30), 0);

    const unsigned char four[] = {1, 2, 3, 4};
    ASSERT_EQ(write(master_, four, 4), 4);
    // Input already waiting is counted without a wait.
    ASSERT_TRUE(testsupport::waitUntil([this] { return CommsLib::waitByte(slave_, 10) >= 4; }));
    EXPECT_EQ(CommsLib::waitByte(slave_, 1), 4);
    EXPECT_EQ(CommsLib::readBytes(slave_, buf, 10, 100, 30), 4);
    EXPECT_EQ(buf[3], 4);
    EXPECT_EQ(CommsLib::readBytes(slave_, buf, 0, 10, 10), 0);

    // A wait of 0 blocks until a byte comes.
    std::thread late([&] {
        usleep(30000);
        unsigned char b = 0x55;
        (void)!write(master_, &b, 1);
    });
    EXPECT_EQ(CommsLib::waitByte(slave_, 0), 1);
    late.join();
}

TEST(CommsLibSocket, ClosedPeerIsAnError)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const unsigned char data[] = {'a', 'b'};
    EXPECT_EQ(CommsLib::writeBytes(sv[1], data, 2, 0), 2);
    close(sv[1]);
    unsigned char buf[4];
    EXPECT_EQ(CommsLib::readBytes(sv[0], buf, 4, 100, 100), -1);  // two bytes, then end of file
    EXPECT_EQ(CommsLib::waitByte(sv[0], 100), -1);
    close(sv[0]);
}

TEST_F(CommsLibTest, ModemLines)
{
    char text[37];
    driver_.modemBits = TIOCM_CTS | TIOCM_DTR;
    EXPECT_EQ(CommsLib::setRTS(slave_, 1), 0);
    EXPECT_STREQ(CommsLib::getModemStatusText(slave_, text), "DTR RTS CTS ");
    EXPECT_EQ(CommsLib::setRTS(slave_, 0), 0);
    EXPECT_EQ(driver_.modemBits, TIOCM_CTS | TIOCM_DTR);
    driver_.modemBits = ~0;
    EXPECT_STREQ(CommsLib::getModemStatusText(slave_, text), "LE  DTR RTS ST  SR  CTS CD  RI  DSR ");
    driver_.modemFails = true;
    EXPECT_EQ(CommsLib::getModemStatusText(slave_, text), nullptr);
    EXPECT_EQ(CommsLib::setRTS(slave_, 1), -1);
}

TEST(CommsLibDump, HexBytes)
{
    std::stringstream ss;
    const unsigned char bytes[] = {0x82, 0x0A};
    CommsLib::dumpBuf(ss, "TX: ", bytes, 2);
    EXPECT_EQ(ss.str(), "TX: 82 0a ");
    std::stringstream empty;
    CommsLib::dumpBuf(empty, "RX: ", bytes, 0);
    EXPECT_EQ(empty.str(), "RX: ");
}

}  // namespace
