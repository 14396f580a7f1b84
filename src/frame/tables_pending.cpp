// Stand-ins for the browse tables while they are not built: the menu items and lookups that
// call them beep.  Built only when src/masters/tables.cpp does not exist.
#include "frame/procedures.h"
#include "platform/screen/screen.h"

namespace tv {

void PRODTABL() {
    SOUND();
}
void CUSTABL() {
    SOUND();
}
void COMPTABL() {
    SOUND();
}
void QTNAMTABL() {
    SOUND();
}

}  // namespace tv
