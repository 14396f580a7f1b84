// The procedures on top: the title, the main menu and the reports menu.  They call the
// procedures below them (frame/procedures.h); none of those calls them.
#pragma once

namespace tv {

void TITLE();      // the title screen the main menu shows once over itself
void MAIN_MENU();  // the quotes, the reports menu and the four browse tables
void REPTMENU();   // the reports, one menu item each

}  // namespace tv
