// MAIN_MENU and REPTMENU: one window with one menu field each; an item calls its procedure
// and the menu is back when it returns.  The reports menu's items are the report catalogue's
// rows (reports/catalogue.h).
#include "app/menus.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/procedure.h"
#include "frame/procedures.h"
#include "platform/screen/screen.h"
#include "reports/catalogue.h"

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

// The reports menu: one item per row of the report catalogue, from row 5 down, lettered from
// A, and Exit below a blank row; the window grows with the rows.
std::string reportItem(char letter, std::string_view text) {
    std::string s = std::string(" ") + letter + ". " + std::string(text);
    s.resize(4 + reports::kMenuTextWidth, ' ');
    return s;
}

const ScreenDef& reportsMenu() {
    static const ScreenDef def = [] {
        const auto rows = reports::catalogue();
        const auto gaps = std::count_if(rows.begin(), rows.end(),
                                        [](const reports::ReportRow& r) { return r.menuGap; });
        const int exitRow = 5 + static_cast<int>(rows.size() + gaps) + 1;
        const int height = exitRow + 2;
        std::vector<Element> elements{
            paint(4, 3, height - 3, 34, 0x70),
            frame(height, 38, 0x50, {3}),
            text(2, 9, "***  REPORTS MENU  ***"),
            entry(2, 31),
            menu(2, 31).wrap(),  // its items follow it
        };
        int row = 5;
        char letter = 'A';
        for (const reports::ReportRow& r : rows) {
            if (r.menuGap) ++row;
            elements.push_back(item(row++, 9, reportItem(letter++, r.menuText), 0x70));
        }
        elements.push_back(item(exitRow, 9, reportItem(letter, "Exit"), 0x70));
        return ScreenDef{header(height, 38, 0x5E), std::move(elements)};
    }();
    return def;
}

const std::vector<void (*)()>& reportCalls() {
    static const std::vector<void (*)()> calls = [] {
        std::vector<void (*)()> c;
        for (const reports::ReportRow& r : reports::catalogue()) c.push_back(r.choose);
        return c;
    }();
    return calls;
}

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
    runMenu(reportsMenu(), reportCalls(), nullptr);
}

}  // namespace tv
