// The program's procedures.  Each takes no arguments and returns nothing: procedures talk to
// one another only through the global record buffers and GLO (data/records.h).
#pragma once

namespace tv {

// Start-up, title and menus.
void TITLE();
void MAIN_MENU();
void REPTMENU();

// Browse tables over the keyed files; with GLO.ACTION == 4 they serve as lookups.
void PRODTABL();
void CUSTABL();
void COMPTABL();
void QTNAMTABL();

// Record forms.
void UPDPROD();
void UPDCUST();
void COMPFIL();
void UPDQTNAMS();
void UPDQTE();
void UPDQTE2();

// Building a quote: the selection windows, the item list and the estimate list.
void DISPQTE();
void DISPEST();
void QTEDSP();
void QTEST();

// Reports: PRNTQTE2 and PRCOSEST choose a quote, then PRNTQTE prints the quote and COSTESTM
// its cost estimate.
void PRNTQTE2();
void PRNTQTE();
void PRCOSEST();
void COSTESTM();
// The listings print at once; CUSLABLS asks for the label stock, then PRNTLABLS
// prints the labels.
void PRICLIST();
void PRCONTACTS();
void PRQTNAMS();
void PRPRODS();
void PRCUSTS();
void PRCODATA();
void CUSLABLS();
void PRNTLABLS();

}  // namespace tv
