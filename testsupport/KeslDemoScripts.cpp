#include "KeslDemoScripts.h"

namespace testsupport {

KeslImage hartPollScript(int loop, int command, double periodSeconds, int cycles, int firstCommand)
{
    KeslImage im;
    const std::string prefix = "L" + std::to_string(loop) + ":";
    auto tag = [&](const std::string& item) {
        const uint32_t name = im.text("name" + item, prefix + item);
        const uint32_t handle = im.variable(item, KeslImage::WORD);
        return std::pair{name, handle};
    };
    const auto [devName, dev] = tag("DEVNO");
    const auto [cmdName, cmd] = tag("CMDNO");
    const auto [exeName, exe] = tag("CMDEXE");
    const uint32_t device = im.variable("device", KeslImage::INT);
    const uint32_t number = im.variable("command", KeslImage::INT);
    const uint32_t run = im.variable("run", KeslImage::INT);
    const uint32_t count = im.variable("count", KeslImage::INT);
    const uint32_t answer = im.variable("answer", KeslImage::INT);
    const uint32_t waits = im.variable("waits", KeslImage::INT);

    const uint32_t main = im.function("main", 'I');
    im.begin(main);
    for (const auto& [name, handle] : {std::pair{devName, dev}, std::pair{cmdName, cmd}, std::pair{exeName, exe}})
        im.stmt({V(handle), V(name), OP(op::ADDRESSOF), OP(op::DBFIND), OP(op::ASSIGN)});
    im.stmt({V(device), K(im.intConst(0)), OP(op::ASSIGN)});
    im.stmt({V(run), K(im.intConst(1)), OP(op::ASSIGN)});
    const uint32_t element0 = im.intConst(0);
    if (firstCommand >= 0) {
        // The first command, then CMDEXE read every 0.1 s while it still holds the 1
        // (the driver sees no trigger while it runs a command). A failure, or no
        // answer within 10 s, and it is triggered again a period later: a device
        // that missed it on a slow line is still found.
        KeslImage::Label ask = im.label(), wait = im.label(), replied = im.label(), again = im.label(),
                         answered = im.label();
        im.stmt({V(number), K(im.intConst(firstCommand)), OP(op::ASSIGN)});
        im.place(ask);
        im.stmt({V(dev), K(element0), V(device), OP(op::ADDRESSOF), OP(op::DBPUTVALUE)});
        im.stmt({V(cmd), K(element0), V(number), OP(op::ADDRESSOF), OP(op::DBPUTVALUE)});
        im.stmt({V(exe), K(element0), V(run), OP(op::ADDRESSOF), OP(op::DBPUTVALUE)});
        im.stmt({V(waits), K(im.intConst(0)), OP(op::ASSIGN)});
        im.place(wait);
        im.stmt({K(im.doubleConst(0.1)), OP(op::SLEEP)});
        im.stmt({V(waits), OP(op::PLUSPLUS)});
        im.ifZero({V(waits), K(im.intConst(100)), OP(op::LT)}, again);
        im.stmt({V(exe), K(element0), V(answer), OP(op::ADDRESSOF), OP(op::DBGETVALUE)});
        im.ifZero({V(answer), K(im.intConst(1)), OP(op::EQ)}, replied);
        im.jump(wait);
        im.place(replied);
        im.ifZero({V(answer), K(im.intConst(0)), OP(op::EQ)}, again);
        im.jump(answered);
        im.place(again);
        im.stmt({K(im.doubleConst(periodSeconds)), OP(op::SLEEP)});
        im.jump(ask);
        im.place(answered);
    }
    im.stmt({V(number), K(im.intConst(command)), OP(op::ASSIGN)});
    KeslImage::Label top = im.label(), done = im.label();
    im.place(top);
    im.stmt({V(dev), K(element0), V(device), OP(op::ADDRESSOF), OP(op::DBPUTVALUE)});
    im.stmt({V(cmd), K(element0), V(number), OP(op::ADDRESSOF), OP(op::DBPUTVALUE)});
    im.stmt({V(exe), K(element0), V(run), OP(op::ADDRESSOF), OP(op::DBPUTVALUE)});
    im.stmt({K(im.doubleConst(periodSeconds)), OP(op::SLEEP)});
    if (cycles > 0) {
        im.stmt({V(count), OP(op::PLUSPLUS)});
        im.ifZero({V(count), K(im.intConst(cycles)), OP(op::LT)}, done);
    }
    im.jump(top);
    im.place(done);
    im.ret();
    return im;
}

}  // namespace testsupport
