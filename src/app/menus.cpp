// MAIN_MENU and REPTMENU: one window with one menu field each; an item calls its procedure
// and the menu is back when it returns.
#include "app/menus.h"

#include <span>

#include "frame/procedure.h"
#include "frame/procedures.h"
#include "platform/screen/screen.h"

namespace tv {

namespace {

using namespace screen;

// What the items of a menu do, by MENUPICK; the item after the last entry is Exit.
using Calls = std::span<void (*const)()>;

const ScreenDef kMainMenu{header(16, 44, 0x1E).at(6, 19),
                          {
                              paint(4, 3, 12, 40, 0x70),
                              frame(16, 44, 0x1B, {3}),
                              text(2, 12, "* * *  MAIN MENU  * * *"),
                              entry(2, 35),
                              menu(2, 35,
                                   {
                                       item(5, 14, " A. Price Quotes   ", 0x70),
                                       item(6, 14, " B. Cost Estimates ", 0x70),
                                       item(7, 14, " C. Reports        ", 0x70),
                                       item(9, 14, " D. Quote Names    ", 0x70),
                                       item(10, 14, " E. Product File   ", 0x70),
                                       item(11, 14, " F. Customer File  ", 0x70),
                                       item(12, 14, " G. Company File   ", 0x70),
                                       item(14, 14, " H. Exit           ", 0x70),
                                   })
                                  .wrap(),
                          }};

void (*const kMainCalls[])() = {DISPQTE, DISPEST, REPTMENU, QTNAMTABL, PRODTABL, CUSTABL, COMPTABL};

const ScreenDef kReportsMenu{header(18, 38, 0x5E),
                             {
                                 paint(4, 3, 15, 34, 0x70),
                                 frame(18, 38, 0x50, {3}),
                                 text(2, 9, "***  REPORTS MENU  ***"),
                                 entry(2, 31),
                                 menu(2, 31,
                                      {
                                          item(5, 9, " A. Print Quote       ", 0x70),
                                          item(6, 9, " B. Print Estimate    ", 0x70),
                                          item(7, 9, " C. Price List        ", 0x70),
                                          item(8, 9, " D. Customer Contacts ", 0x70),
                                          item(9, 9, " E. Customer Labels   ", 0x70),
                                          item(11, 9, " F. Quote Names       ", 0x70),
                                          item(12, 9, " G. Products          ", 0x70),
                                          item(13, 9, " H. Customers         ", 0x70),
                                          item(14, 9, " I. Company Data      ", 0x70),
                                          item(16, 9, " J. Exit              ", 0x70),
                                      })
                                     .wrap(),
                             }};

void (*const kReportCalls[])() = {PRNTQTE2, PRCOSEST, PRICLIST, PRCONTACTS, CUSLABLS,
                                  PRQTNAMS, PRPRODS,  PRCUSTS,  PRCODATA};

// Field 2, the menu: the item picked calls its procedure, Exit closes the menu, and a menu
// completed without a pick (Ctrl-Enter) does nothing.
Next picked(Calls calls) {
    const int exitItem = static_cast<int>(calls.size()) + 1;
    const int pick = MENUPICK();
    if (pick == exitItem) return Next::Leave;
    if (pick >= 1 && pick < exitItem) calls[static_cast<std::size_t>(pick - 1)]();
    return Next::Go;
}

void runMenu(const ScreenDef& def, Calls calls, void (*first)()) {
    const FieldHandler fields[] = {{2, [calls] { return picked(calls); }}};
    runProcedure({.screen = def,
                  .fields = fields,
                  .pass = {.readTo = 1, .resume = 2},
                  .showFields = false,
                  .opened = first});
}

}  // namespace

void MAIN_MENU() {
    runMenu(kMainMenu, kMainCalls, TITLE);
}

void REPTMENU() {
    runMenu(kReportsMenu, kReportCalls, nullptr);
}

}  // namespace tv
