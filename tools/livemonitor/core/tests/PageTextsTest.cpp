// The poll list, the device status word and the texts and colours of the gateway
// panel, the Device info page and the status bar.

#include <gtest/gtest.h>

#include <climits>
#include <map>

#include "PageTexts.h"
#include "PollList.h"

namespace {

struct MapValues : TagValues {
    std::map<std::string, int> ints;
    std::map<std::string, double> numbers;
    std::map<std::string, std::string> texts;
    bool intValue(const std::string& n, int& out) const override
    {
        auto it = ints.find(n);
        return it != ints.end() && (out = it->second, true);
    }
    bool doubleValue(const std::string& n, double& out) const override
    {
        auto it = numbers.find(n);
        return it != numbers.end() && (out = it->second, true);
    }
    bool stringValue(const std::string& n, std::string& out) const override
    {
        auto it = texts.find(n);
        return it != texts.end() && (out = it->second, true);
    }
};

TEST(PollList, SystemTagsThenThirtySixPerDevice)
{
    std::vector<std::string> none = pollNames(0);
    EXPECT_EQ(none, std::vector<std::string>(systemTagNames.begin(), systemTagNames.end()));
    std::vector<std::string> two = pollNames(2);
    ASSERT_EQ(two.size(), 10u + 2 * 36);
    EXPECT_EQ(two[10], "L0D0:ENABLE");
    EXPECT_EQ(two[15], "L0D0:DEVSTAT");
    EXPECT_EQ(two[45], "L0D0:MAXDEVVARS");
    EXPECT_EQ(two[46], "L0D1:ENABLE");
    EXPECT_EQ(two.back(), "L0D1:MAXDEVVARS");
    EXPECT_EQ(deviceChoices(2), (std::vector<std::string>{"Device 0", "Device 1"}));
    EXPECT_TRUE(deviceChoices(0).empty());
}

TEST(PollList, DeviceCountIsBoundedByTheGatewaysLimit)
{
    const std::pair<int, int> cases[] = {{INT_MIN, 0}, {-1, 0}, {0, 0}, {1, 1}, {64, 64}, {65, 64}, {INT_MAX, 64}};
    for (auto [reported, bounded] : cases)
        EXPECT_EQ(boundDeviceCount(reported), bounded) << reported;
    EXPECT_EQ(pollNames(boundDeviceCount(1 << 30)).size(), 10u + 64 * 36);
}

TEST(DeviceStatus, BitsOfTheStatusWord)
{
    struct Case {
        int word;
        std::array<bool, 8> device, comms;
        int response;
    } cases[] = {
        {0x0181, {1, 0, 0, 0, 0, 0, 0, 1}, {}, 1},
        {0x9000, {}, {0, 0, 0, 0, 1, 0, 0, 1}, 0},
        {0x1000, {}, {}, 16},
        {0x0000, {}, {}, 0},
        {0xFF40, {0, 0, 0, 0, 0, 0, 1, 0}, {1, 1, 1, 1, 1, 1, 1, 1}, 0},
        {0x7F00, {}, {}, 127},
        {-1, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, 0},  // bits above 15 play no part
    };
    for (const Case& c : cases) {
        DeviceStatus s = decodeDeviceStatus(c.word);
        EXPECT_EQ(s.device, c.device) << std::hex << c.word;
        EXPECT_EQ(s.comms, c.comms) << std::hex << c.word;
        EXPECT_EQ(s.response, c.response) << std::hex << c.word;
    }
}

TEST(PageTexts, Formats)
{
    EXPECT_EQ(numberText(12.345), "12.35  ");
    EXPECT_EQ(numberText(-1234567.891), "-1234567.89");
    EXPECT_EQ(numberText(0), "0.00   ");
    EXPECT_EQ(hex4Text(38), "0x0026");
    EXPECT_EQ(hex4Text(0x12345), "0x12345");
    EXPECT_EQ(hex4Text(-1), "0xFFFFFFFF");
    EXPECT_EQ(decimalText(INT_MIN), "-2147483648");
}

TEST(PageTexts, GatewayPanel)
{
    MapValues v;
    v.texts = {{"SYS:PRODUCT", "KV3 100%d %s"}, {"SYS:NAME", "Boiler"}, {"SYS:VERSION", "3.0.1"},
               {"SYS:CONFIG", "1.2"},           {"SYS:SERIALNO", "SN1"}};
    v.ints = {{"SYS:RUNOK", 1}, {"SYS:ERROR", 3}, {"L0:MADDR", 0}};
    GatewayTexts on = gatewayTexts(v, true);
    EXPECT_EQ(on.productType, "KV3 100%d %s");
    EXPECT_EQ(on.deviceName, "Boiler");
    EXPECT_EQ(on.firmwareVersion, "3.0.1");
    EXPECT_EQ(on.configVersion, "1.2");
    EXPECT_EQ(on.serialNumber, "SN1");
    EXPECT_EQ(on.runStatus, "1");
    EXPECT_EQ(on.masterType, "Secondary");
    EXPECT_EQ(on.errorStatus, "3 - SEE STATUS BAR");
    EXPECT_EQ(on.errorColour, LabelColour::Red);
    GatewayTexts off = gatewayTexts(v, false);
    EXPECT_EQ(off.errorStatus, "3 - SEE STATUS BAR");
    EXPECT_EQ(off.errorColour, LabelColour::Highlight);

    v.ints = {{"SYS:RUNOK", 0}, {"SYS:ERROR", 0}, {"L0:MADDR", 7}};
    GatewayTexts fine = gatewayTexts(v, true);
    EXPECT_EQ(fine.errorStatus, "None");
    EXPECT_EQ(fine.errorColour, LabelColour::Highlight);
    EXPECT_EQ(fine.masterType, "Primary");

    GatewayTexts unread = gatewayTexts(MapValues{}, true);
    EXPECT_EQ(unread.productType, "-");
    EXPECT_EQ(unread.errorStatus, "-");
    EXPECT_EQ(unread.masterType, "-");
}

TEST(PageTexts, DevicePage)
{
    MapValues v;
    for (const DeviceField& f : deviceFields) {
        const std::string name = deviceTagName(1, f.suffix);
        if (f.format == DeviceFormat::Number)
            v.numbers[name] = 12.345;
        else if (f.format == DeviceFormat::Text)
            v.texts[name] = std::string("t-") + f.suffix;
        else
            v.ints[name] = 38;
    }
    v.ints["L0D1:ONLINE"] = 0;
    v.ints["L0D1:DEVSTAT"] = 0x0181;
    DeviceTexts t = deviceTexts(v, 1);
    auto text = [&](const char* suffix) {
        for (size_t i = 0; i < deviceFields.size(); ++i)
            if (std::string(deviceFields[i].suffix) == suffix)
                return t.values[i];
        return std::string("?");
    };
    EXPECT_EQ(text("ENABLE"), "YES");
    EXPECT_EQ(text("ONLINE"), "OFFLINE");
    EXPECT_EQ(text("SADDR"), "38");
    EXPECT_EQ(text("PV"), "12.35  ");
    EXPECT_EQ(text("PVDAMP"), "12.35  ");
    EXPECT_EQ(text("MANIDCODE"), "0x0026");
    EXPECT_EQ(text("EXTDEVSTAT"), "0x0026");
    EXPECT_EQ(text("DESC"), "t-DESC");
    EXPECT_TRUE(t.statusKnown);
    EXPECT_EQ(t.lastResponse, "1");
    EXPECT_EQ(t.lastResponseColour, LabelColour::Red);
    v.ints["L0D1:DEVSTAT"] = 0x9000;
    v.ints["L0D1:ENABLE"] = 0;
    v.ints["L0D1:ONLINE"] = 5;
    t = deviceTexts(v, 1);
    EXPECT_EQ(text("ENABLE"), "NO");
    EXPECT_EQ(text("ONLINE"), "ONLINE");
    EXPECT_EQ(t.lastResponse, "0");
    EXPECT_EQ(t.lastResponseColour, LabelColour::Grey);

    // No device selected: every getter fails.
    DeviceTexts none = deviceTexts(v, -1);
    for (const std::string& s : none.values)
        EXPECT_EQ(s, "-");
    EXPECT_FALSE(none.statusKnown);
    EXPECT_EQ(none.lastResponse, "-");
}

TEST(PageTexts, StatusBar)
{
    EXPECT_EQ(connectionText(false, true, 0), "No connection to target");
    EXPECT_EQ(connectionText(true, true, 0), "Connected");
    EXPECT_EQ(connectionText(true, true, 10),
              "ERROR : A master device type (Primary/Secondary) conflict has been detected between the KV3 and an "
              "external master device.");
    EXPECT_EQ(connectionText(true, true, 3), "Default");
    EXPECT_EQ(connectionText(true, false, 0), "Default");
}

}  // namespace
