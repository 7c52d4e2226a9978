#pragma once
// The HART tasks in a test: a device directory with "master", the diagnostic tags,
// HART ports that are socat pseudo-terminal pairs under the device root, and the
// tasks started and stopped in the order the stack needs.
//
// A line's socat and the simulated field device stand for hardware: where the
// process has the right, they run at fieldPriority (FieldPriority.h), above the
// HART apps. At normal time-sharing a loaded machine leaves them waiting beside the
// apps' real-time threads, and the device answers after the HART time-outs, which
// no field device does.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ClassIntVal.h"
#include "ClassQueue.h"
#include "ClassThread.h"
#include "HartSim.h"
#include "SerialPeer.h"
#include "TagFixture.h"
#include "TestSupport.h"

namespace harttest {

/// A HART port: /dev/ttyS<channel> under the device root, and the far end of its
/// line, opened raw, where the test or a simulated device sits.
struct Line {
    int channel = 0;
    std::string device;   // the gateway's side
    std::string farPath;  // the far end's link
    std::unique_ptr<testsupport::SocatPair> socat;
    int far = -1;
};

/// A running app with its standard output on a socket pair.
struct RunningApp {
    std::string name;
    Thread* thread = nullptr;
    int output = -1;  // the test's end of the app's standard output
};

class HartFixture : public testsupport::TagFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    /// Writes and loads "master".
    void loadMaster(const std::string& text);
    /// Makes the diagnostic tag L0:<item> with 24 elements.
    IntVal* makeDiag(const char* item);
    static int element(IntVal* tag, int element);

    /// Opens the line of a channel; the test holds its far end when openFar.
    Line& line(int channel, bool openFar = true);
    /// Starts a simulated device (opened on its line) serving at fieldPriority.
    static void startDevice(hartsim::Simulator& device);
    /// Starts an app that keeps running; fails the test when it does not.
    RunningApp& start(const std::string& commandLine);
    /// Runs an app that ends at once; its result (32 not turned into 0) and output.
    std::pair<int, std::string> run(const std::string& commandLine);
    /// What an app wrote to its standard output so far (waits up to 20 s for needle).
    std::string outputOf(RunningApp& app, const std::string& needle);
    /// Stops every app started, the upper tasks first, then the port tasks, and
    /// keeps their results in results_.
    void stopAll();

    /// Words waiting in a queue, each taken with a wait of up to ms.
    static std::vector<uint32_t> takeWords(Queue* queue, size_t n, int ms = 5000);

    testsupport::DeviceDir device_;
    testsupport::RecordingSerialDriver* driver_ = nullptr;
    std::vector<std::unique_ptr<Line>> lines_;
    std::vector<std::unique_ptr<RunningApp>> apps_;
    std::map<std::string, int> results_;
    bool masterLoaded_ = false;
};

}  // namespace harttest
