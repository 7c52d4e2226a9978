#include "InitLib.h"

#include "ClassMutex.h"
#include "ClassSyslog.h"

Mutex* InitLib::initMutex = nullptr;

void InitLib::init()
{
    auto* m = new Mutex("init", "initialisation mutex lock", 1);
    if (m->isCreated()) {
        initMutex = m;
        tdebug(6, "Initialisation mutex created");
    } else {
        delete m;
        tdebug(3, "Cannot create initialisation mutex");
    }
}

void InitLib::lock()
{
    if (initMutex)
        initMutex->get(0xFFFFFFFF);
}

void InitLib::unlock()
{
    if (initMutex)
        initMutex->put();
}
