// The procedures of masters, quotes and reports, through which they call one another.  Each
// takes no arguments and returns nothing: procedures talk to one another only through the
// global record buffers and GLO (data/records.h).  A procedure calls only those of its own
// folder and of the folders below it (masters, then quotes, then reports); the title and the
// menus above them all are in app/menus.h.
#pragma once

namespace tv {

// masters/: browse tables over the keyed files; with GLO.ACTION == 4 they serve as lookups.
void PRODTABL();
void CUSTABL();
void COMPTABL();
void QTNAMTABL();

// masters/: the record forms behind the tables.
void UPDPROD();
void UPDCUST();
void COMPFIL();
void UPDQTNAMS();

// quotes/: the item forms.
void UPDQTE();
void UPDQTE2();

// quotes/: the selection windows, the item list and the estimate list of a quote.
void DISPQTE();
void DISPEST();
void QTEDSP();
void QTEST();

// reports/: PRNTQTE2 and PRCOSEST choose a quote, then PRNTQTE prints the quote and COSTESTM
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
