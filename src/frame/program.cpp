#include "frame/program.h"

#include "frame/procedures.h"
#include "platform/screen/screen.h"
#include "platform/store/files.h"

namespace tv {

namespace {
constexpr int kFileNotFound = 2;
}

void mainProgram() {
    FORCECOLOURS(7, 0);
    CLEARAREA();
    FORCECOLOURS();
    // Any other failure to open is left standing: the first later use of that file reports it.
    for (FileId id : {FileId::QTP, FileId::QUO, FileId::QTN, FileId::CUS, FileId::CON}) {
        OPEN(id);
        if (ERRCODE() == kFileNotFound) CREATE(id);
    }
    MAIN_MENU();
}

}  // namespace tv
