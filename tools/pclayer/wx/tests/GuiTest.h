#pragma once
// What the window tests of every PC program share: letting the toolkit catch up,
// screenshots of the virtual display, the real program in a process of its own
// and a user's key presses to its windows (through xdotool).

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class wxFrame;
class wxWindow;

namespace guitest {

/// A step the window tests of a program take once the toolkit is up, before any case
/// runs, as that program's own start takes it. Declared as a static object.
class ToolkitStartStep {
public:
    explicit ToolkitStartStep(void (*step)());
};

/// How long the harness waits for what the machine does in its own time: a program
/// starting up to its first window, the window manager framing or activating a
/// window, a repaint reaching the screen. Every wait ends as soon as the thing is
/// there, so this is what a machine starved of CPU may take (many window tests at
/// once beside compilers), not what it usually takes.
inline constexpr int loadedMachineWaitMs = 60000;

/// Runs the toolkit's events for at least `ms` milliseconds (once, with 0).
void settle(int ms = 0);

/// Runs the toolkit's events until `done` holds or `ms` milliseconds have passed;
/// whether it holds. For what the window manager settles in its own time, such as
/// a shown window's size on a loaded machine.
bool settleUntil(const std::function<bool()>& done, int ms = loadedMachineWaitMs);

/// Gives the window the input focus, its top-level window raised, and runs the
/// toolkit's events until it has it (the window manager activates in its own
/// time); whether it came.
bool focusOn(wxWindow* window);

/// A small window of its own in the display's bottom right corner that holds the
/// input focus while it lives, so that the program's windows have none.
class FocusElsewhere {
public:
    FocusElsewhere();
    ~FocusElsewhere();
    FocusElsewhere(const FocusElsewhere&) = delete;
    FocusElsewhere& operator=(const FocusElsewhere&) = delete;
    /// Whether it has the focus.
    bool taken() const { return taken_; }

private:
    wxFrame* frame_ = nullptr;
    bool taken_ = false;
};

/// The whole display into `directory`/`name` (ImageMagick's import).
void screenshot(const std::string& directory, const std::string& name);

/// A program in a process of its own, with the environment of the case and its
/// error output into errorFile when one is named; killed at the end unless it has
/// ended.
class ProgramProcess {
public:
    ProgramProcess(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& environment,
                   const std::string& errorFile = std::string());
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    /// The exit code once the program has ended within the time; -1 otherwise.
    int waitForEnd(int seconds = loadedMachineWaitMs / 1000);
    pid_t pid() const { return pid_; }
    bool running();

private:
    pid_t pid_ = -1;
    bool ended_ = false;
};

/// The id of the program's visible window of that title (a regular expression
/// matched whole), once it is there; empty if none came.
std::string waitForWindow(pid_t pid, const std::string& title);

/// The ids of the program's visible windows of that title (a regular expression
/// matched whole) at this moment; none when it shows none.
std::vector<std::string> visibleWindows(pid_t pid, const std::string& title);

/// The window on top of the window manager's stacking order, and the window that
/// has the input focus (ids as waitForWindow gives them).
std::string topWindow();
std::string activeWindow();

/// Where a window's inside lies on the screen, and the screen itself.
struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    /// How far this rectangle's centre lies from the other's, in the larger direction.
    int offCentre(const ScreenRect& other) const;
};
ScreenRect windowRect(const std::string& window);
ScreenRect screenRect();
/// The window manager's frame around the window's inside (the title bar above it),
/// once it has framed the window; all 0 before.
struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
};
FrameExtents frameExtents(const std::string& window);

/// Real key presses to the window, as a user gives them, until the program ends:
/// a window that has just been mapped may not take its first keys yet. The exit
/// code, or -1 if it did not end.
int pressUntilEnd(ProgramProcess& program, const std::string& window, const std::string& keys);

}  // namespace guitest
