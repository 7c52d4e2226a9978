// The Options dialog's rules for ports and the time server, and the launchers of
// the Target and Help menus as argument vectors against a recording runner.

#include <gtest/gtest.h>

#include "Fakes.h"
#include "Launchers.h"
#include "Options.h"
#include "TestUtil.h"

namespace {

TEST(Options, PortFieldsKeepTheStoredPortUnlessANumberAboveZeroLeads)
{
    const struct {
        const char* field;
        int stored;
    } cases[] = {
        {"70000", 70000},  // no upper bound
        {"5020", 5020},     {" 12x", 12},        {"+8", 8},         {"2147483647", 2147483647},
        {"-5", 502},        {"0", 502},          {"abc", 502},      {"", 502},
        {"x12", 502},       {"2147483648", 502}, {"99999999999999999999", 502},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        ProjectRecord record;
        OptionsFields fields = optionsFields(record);
        fields.ports[1] = c.field;
        applyOptions(record, fields);
        EXPECT_EQ(record.modbusTcpPort, c.stored);
        EXPECT_EQ(record.vcpPort, 772);  // the others as shown
        EXPECT_EQ(record.hartIpPort, 5094);
    }
}

TEST(Options, FieldsAndTheTimeServer)
{
    ProjectRecord record;
    record.timeServerAddress = "";
    record.timeServerEnable = 0;
    record.intercomPort = 5504;
    OptionsFields fields = optionsFields(record);
    EXPECT_EQ(record.timeServerAddress.str(), defaultTimeServer);  // set before the dialog shows it
    EXPECT_EQ(fields.ports, (std::array<std::string, 6>{"772", "502", "1100", "5504", "50000", "5094"}));
    EXPECT_EQ(fields.timeServerAddress, defaultTimeServer);
    EXPECT_FALSE(fields.useTimeServer);

    // A cleared address leaves the default; the box sets the enable.
    fields.timeServerAddress.clear();
    fields.useTimeServer = true;
    applyOptions(record, fields);
    closeOptions(record);
    EXPECT_EQ(record.timeServerAddress.str(), defaultTimeServer);
    EXPECT_EQ(record.timeServerEnable, 1);

    // At most 63 bytes, cut at a character boundary.
    fields.timeServerAddress = std::string(62, 'a') + "\xc3\xa9" + "b";
    applyOptions(record, fields);
    EXPECT_EQ(record.timeServerAddress.str(), std::string(62, 'a'));
    EXPECT_EQ(record.saved, 1);  // the options do not mark the project changed
}

TEST(Launchers, ArgumentVectors)
{
    InstallInfo info;
    info.installPath = "/opt/kvx/";
    info.documentationDirectory = "/opt/kvx/gatewaysetup/DOCUMENTATION";
    FakeTools tools;
    FakeDialogs dialogs;
    TargetState target;
    ScopedEnvironment environment;
    environment.set("ZK_SSH_PORT", "22");

    // View live data: the target, then livemonitor on it, not waited for.
    dialogs.texts = {"gw1.plant.example:2222", std::nullopt};
    ViewLiveData(info, tools, dialogs, target);
    ViewLiveData(info, tools, dialogs, target);  // cancelled: nothing starts
    ASSERT_EQ(tools.runs.size(), 1u);
    EXPECT_EQ(tools.runs[0].program, "livemonitor");
    EXPECT_EQ(tools.runs[0].args, std::vector<std::string>{"-a=gw1.plant.example"});
    EXPECT_EQ(tools.runs[0].workingDirectory, "/opt/kvx/");
    EXPECT_FALSE(tools.runs[0].wait);

    LaunchNetworkLocator(tools);
    EXPECT_EQ(tools.runs[1].program, "netlocator");
    EXPECT_TRUE(tools.runs[1].args.empty());
    EXPECT_FALSE(tools.runs[1].wait);

    // Documentation: a PDF chosen in the documentation directory, opened; cancel opens nothing.
    dialogs.paths = {"/opt/kvx/gatewaysetup/DOCUMENTATION/KV3+ User Guide.pdf", std::nullopt};
    OpenDocumentation(info, tools, dialogs);
    OpenDocumentation(info, tools, dialogs);
    ASSERT_EQ(tools.runs.size(), 3u);
    EXPECT_EQ(tools.runs[2].program, "xdg-open");
    EXPECT_EQ(tools.runs[2].args, std::vector<std::string>{"/opt/kvx/gatewaysetup/DOCUMENTATION/KV3+ User Guide.pdf"});
    const UserDialogs::FileRequest& asked = dialogs.shown.back().request;
    EXPECT_EQ(dialogs.shown.back().kind, "open");
    EXPECT_EQ(asked.message, "Select a document");
    EXPECT_EQ(asked.directory, info.documentationDirectory);
    EXPECT_EQ(asked.defaultName, "*.pdf");
    EXPECT_EQ(asked.wildcard, "*.pdf");
    EXPECT_TRUE(asked.mustExist);

    // Updates: the installation's updater, interactively, waited for.
    CheckForUpdates(info, tools);
    ASSERT_EQ(tools.runs.size(), 4u);
    EXPECT_EQ(tools.runs[3].program, "/opt/kvx/updater");
    EXPECT_TRUE(tools.runs[3].args.empty());
    EXPECT_EQ(tools.runs[3].workingDirectory, "/opt/kvx/");
    EXPECT_TRUE(tools.runs[3].wait);
}

TEST(Launchers, AboutDescription)
{
    InstallInfo info;
    info.installPath = "/i/";
    info.connectPath = "/c/";
    info.suiteVersion = "6.2.2";
    info.connectVersion = "1.4";
    info.firmwareVersion = "3.0.1";
    info.templatesVersion = "3.0.4";
    info.installerDirectory = "/i/installer";
    info.connectInstallerDirectory = "/c/installer";
    info.templatesDirectory = "/i/kvxtemplates";
    info.projectsDirectory = "/d/gatewaysetup/PROJECTS";
    info.firmwareDirectory = "/i/kvxfirmware";
    info.documentationDirectory = "/i/gatewaysetup/DOCUMENTATION";
    info.configurationDirectory = "/i/gatewaysetup";
    EXPECT_EQ(aboutDescription(info), "Configuration Utility for KV3-Plus HART Gateway\n\n"
                                      "KVxSoftwareVersion : \t6.2.2\n"
                                      "KVxConnectVersion : \t1.4\n"
                                      "FirmwareVersion : \t3.0.1\n"
                                      "TemplatesVersion : \t3.0.4\n\n"
                                      "KvxSoftwarePath : \t/i/\n"
                                      "KVxConnectPath : \t/c/\n"
                                      "KvxSoftwareInstallerPath : \t/i/installer\n"
                                      "KvxConnectInstallerPath : \t/c/installer\n"
                                      "KvxTemplatesPath : \t/i/kvxtemplates\n"
                                      "KvxProjectPath : \t\t/d/gatewaysetup/PROJECTS\n"
                                      "KvxFirmwarePath : \t/i/kvxfirmware\n"
                                      "KvxDocumentPath : \t/i/gatewaysetup/DOCUMENTATION\n"
                                      "KvxBuildPath : \t\t/i/gatewaysetup\n\n");
}

}  // namespace
