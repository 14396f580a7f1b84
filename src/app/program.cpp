#include "app/program.h"

#include <cstdlib>

#include "app/menus.h"
#include "data/records.h"
#include "platform/cleanup.h"
#include "platform/printer/printer.h"
#include "platform/screen/screen.h"
#include "platform/store/files.h"

namespace tv {

namespace {

constexpr int kFileNotFound = 2;

template <class R>
void openOrCreate(R& r) {
    OPEN(r);
    if (ERRCODE() == kFileNotFound) CREATE(r);
}

}  // namespace

void mainProgram() {
    FORCECOLOURS(7, 0);
    CLEARAREA();
    FORCECOLOURS();
    // Any other failure to open is left standing: the first later use of that file reports it.
    openOrCreate(QTP);
    openOrCreate(QUO);
    openOrCreate(QTN);
    openOrCreate(CUS);
    openOrCreate(CON);
    MAIN_MENU();
}

void shutdownProgram(int status) {
    printer::shutdown();
    store::closeAll();
    screen::shutdown();
    cleanup::removeAll();  // what the print job or a rebuild left half-made
    std::exit(status);
}

}  // namespace tv
