#include "platform/exit.h"

#include <cstdlib>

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
    std::exit(status);
}

}  // namespace tv
