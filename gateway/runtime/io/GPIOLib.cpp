#include "GPIOLib.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "DevicePaths.h"

namespace {

int writeFile(const std::string& path, const char* text, size_t len)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t written = write(fd, text, len);
    (void)written;  // the pin's own answer is not reported
    close(fd);
    return 0;
}

int writeNumber(const std::string& path, int value)
{
    char text[16];
    int n = snprintf(text, sizeof text, "%d", value);
    return writeFile(path, text, static_cast<size_t>(n));
}

std::string pinFile(int pin, const char* leaf)
{
    char part[48];
    snprintf(part, sizeof part, "gpio%d/%s", pin, leaf);
    return GPIOLib::gpioDir() + part;
}

}  // namespace

std::string GPIOLib::gpioDir()
{
    return DevicePaths::resolve("/sys/class/gpio/");
}

int GPIOLib::exportPin(int pin)
{
    return writeNumber(gpioDir() + "export", pin);
}

int GPIOLib::unExportPin(int pin)
{
    return writeNumber(gpioDir() + "unexport", pin);
}

int GPIOLib::setDir(int pin, const char* direction)
{
    std::string text(direction);
    return writeFile(pinFile(pin, "direction"), text.data(), text.size());
}

int GPIOLib::setBits(int pin)
{
    return writeFile(pinFile(pin, "value"), "1", 1);
}

int GPIOLib::clrBits(int pin)
{
    return writeFile(pinFile(pin, "value"), "0", 1);
}
