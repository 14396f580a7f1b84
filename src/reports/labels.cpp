// CUSLABLS asks the user to load the label stock; PRNTLABLS prints one 6-line label (4 lines
// and 2 empty ones) for every customer whose labels flag is "Y", in customer number order.
#include "data/records.h"
#include "frame/procedure.h"
#include "frame/procedures.h"
#include "platform/picture/picture.h"
#include "platform/report/run.h"
#include "platform/screen/screen.h"

namespace tv {

namespace {

using namespace screen;

const ScreenDef kPrompt{header(7, 44, 0x4E),
                        {
                            paint(4, 4, 2, 39, 0x4B),
                            frame(7, 44, 0x4F, {3}),
                            text(2, 16, "CUSTOMER LABELS"),
                            text(4, 4, "Place labels in printer and press ENTER"),
                            text(5, 4, "when ready, ESC to cancel..."),
                            entry(5, 32),
                            entry(5, 32, GLO.REPLY, pic::Picture::text(1)),
                            entry(5, 33),
                        }};

// A "page" is one label: no header lines, 4 label lines, 2 empty lines.
report::Report g_labels{"PRNTLABLS", 4, report::Group{},
                        report::Group{report::line(0), report::line(0)}};
const report::Group kLabel{
    report::line(31).field(2, 30, CUS.CUSNAM),
    report::line(36).field(2, 35, CUS.CUSADR1),
    report::line(36).field(2, 35, CUS.CUSADR2),
    report::line(36).field(2, 35, CUS.CUSCITY),
};

bool wantsLabels() {
    return CUS.LABELS == "Y";
}

}  // namespace

void PRNTLABLS() {
    report::runReport(
        {.report = g_labels, .file = FileId::CUS, .detail = kLabel, .select = wantsLabels});
}

void CUSLABLS() {
    // Field 3 follows Enter at the reply.
    const FieldHandler fields[] = {{3, [] { return proceed(PRNTLABLS); }}};
    runProcedure({.screen = kPrompt, .fields = fields});
}

}  // namespace tv
