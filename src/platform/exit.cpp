#include "platform/exit.h"

#include <cstdlib>

#include "platform/cleanup.h"

namespace tv {

namespace {

ShutdownRoutine g_routine = nullptr;

}  // namespace

void setShutdownRoutine(ShutdownRoutine routine) {
    g_routine = routine;
}

void endProgram(int status) {
    if (ShutdownRoutine r = g_routine) {
        g_routine = nullptr;  // a failure inside the routine ends the process directly
        r(status);
    }
    cleanup::removeAll();  // whatever the routine left: nothing half-made stays behind
    std::exit(status);
}

}  // namespace tv
