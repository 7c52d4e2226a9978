#include <gtest/gtest.h>

#include "AppOptions.h"
#include "AppRunner.h"
#include "AppSkeleton.h"
#include "ClassThread.h"
#include "InitLib.h"
#include "TestSupport.h"

namespace {

struct CourseCase {
    const char* name;
    std::string arguments;
    int initialised;  // initialise's result
    int ran;          // run's result
    int exitValue;
    std::string steps;
    std::vector<std::string> lines;  // the app's start, initialised and end lines
    std::string output = "";
    void (*adjust)(AppCourse&) = nullptr;
    friend void PrintTo(const CourseCase& c, std::ostream* os) { *os << c.name; }
};

const CourseCase* current = nullptr;
std::string steps;

void* courseApp(void* arg)
{
    const CourseCase& c = *current;
    const AppOptionTable options{{}, [] { return std::string("usage\r\n"); }};
    AppCourse course;
    course.admit = [] {
        steps += "admit ";
        return true;
    };
    course.options = &options;
    course.initialise = [&c] {
        steps += "initialise ";
        return c.initialised;
    };
    course.run = [&c] {
        steps += "run ";
        return c.ran;
    };
    course.release = [] { steps += "release "; };
    course.ended = [] { steps += "ended"; };
    if (c.adjust)
        c.adjust(course);
    return runAppCourse(static_cast<Thread*>(arg), course);
}

class AppSkeleton : public ::testing::TestWithParam<CourseCase> {
protected:
    static void SetUpTestSuite()
    {
        Thread::addFunctionTableEntry("course", courseApp, "App course test", 0, SCHED_RR);
        if (!InitLib::initMutex)
            InitLib::init();
    }
};

TEST_P(AppSkeleton, TakesItsStepsInOrderAndReportsTheResult)
{
    const CourseCase& c = GetParam();
    current = &c;
    steps.clear();
    testsupport::LogCapture log;
    const testsupport::AppRun run = testsupport::runApp("course" + c.arguments);
    EXPECT_EQ(run.exitValue, c.exitValue);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(steps, c.steps);
    std::vector<std::string> lines;
    for (const std::string& text : log.texts())
        if (text.starts_with("course: ") && text.find("Running with") == std::string::npos)
            lines.push_back(text);
    EXPECT_EQ(lines, c.lines);
}

const std::vector<std::string> ranWith5{"course: Started", "course: Initialised", "course: Terminated [5]"};

INSTANTIATE_TEST_SUITE_P(
    Table, AppSkeleton,
    ::testing::Values(
        CourseCase{"runs", "", 0, 5, 5, "admit initialise run release ended", ranWith5},
        CourseCase{"initialisationFails", "", 36, 5, 36, "admit initialise release ended",
                   {"course: Started", "course: Terminated [36]"}},
        CourseCase{"reportedAlthoughItFailed", "", 36, 5, 36, "admit initialise release ended",
                   {"course: Started", "course: Initialised", "course: Terminated [36]"}, "",
                   [](AppCourse& course) { course.reported = [](int result) { return result == 36; }; }},
        CourseCase{"usage", " -?", 0, 5, 0, "admit release ended", {"course: Started", "course: Terminated [32]"},
                   "usage\r\n"},
        CourseCase{"badOption", " -x", 0, 5, 39, "admit release ended", {"course: Started", "course: Terminated [39]"}},
        CourseCase{"storesZero", "", 0, 5, 0, "admit initialise run release ended", ranWith5, "",
                   [](AppCourse& course) { course.storesResult = false; }},
        CourseCase{"notAdmitted", "", 0, 5, 0, "ended", {"course: Started", "course: Terminated [32]"}, "",
                   [](AppCourse& course) { course.admit = [] { return false; }; }},
        CourseCase{"quiet", "", 0, 5, 5, "admit initialise run release ended", {}, "", [](AppCourse& course) {
                       course.logStarted = false;
                       course.initialisedWord = nullptr;
                       course.logEnd = false;
                   }}));

}  // namespace
