#pragma once
// The sysfs GPIO pins (status LED, serial interface selection).

#include <string>

class GPIOLib {
public:
    static constexpr int statusLedPin = 72;

    /// Each call opens its sysfs file, writes and closes it: 0, or -1 when the file
    /// cannot be opened.
    static int exportPin(int pin);
    static int unExportPin(int pin);
    static int setDir(int pin, const char* direction);
    static int setBits(int pin);
    static int clrBits(int pin);

    /// "/sys/class/gpio/" under the device root.
    static std::string gpioDir();
};
