// The real printer destinations behind the job functions of printer.h, and the choice of one
// from the start-up option --printer.
//
//   DEST                     where every report goes
//   a regular file (a path)  every character appended to it, in order (created when missing)
//   a character device       the same bytes, raw (a printer port such as /dev/usb/lp0)
//   a path ending in .pdf    the PDF of the run, written anew for each run
//   a directory              a spool folder: each run one file of its characters and its PDF
//   a name without a slash   a queue of the print service: each run one job, as PDF
//   (none)                   the print service's default queue when it can be reached, else
//                            the folder print/
//
// A destination is only ever opened as a file or named to the print service; it never reaches
// a shell.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/printer/pdf.h"
#include "platform/printer/printer.h"

namespace tv::printer {

// What a write error of the operating system means for the printer: a full disk and an I/O
// error are "off-line" (Retry may succeed later), anything else a failure with the code the
// write leaves in ERRCODE.
WriteResult writeFault(int err);

// A parallel or USB printer port's status byte (the LPGETSTATUS ioctl) as the cause of a write
// that did not go through: paper out, or off-line (deselected or in error); None when ready.
Fault portStatusFault(int status);

// The print service's view of a queue as the cause of a job that cannot go now: media-empty or
// media-needed among the reasons = paper out; not accepting jobs = off-line; stopped, paused or
// offline while it accepts jobs = held (the job waits in the queue until it is started).
Fault queueFault(int printerState, const std::vector<std::string>& reasons, bool accepting);

// A spool file's base name: the running number, the report, the quote number of a quote or
// an estimate, and the time, e.g. "000042-PRICLIST-20261220-093512" or
// "000003-PRNTQTE-Q1004-20261221-093512".  Characters of the report name and the quote number
// other than letters, digits, '-' and '_' become '_'; each is cut to a sane length.
std::string spoolName(int number, std::string_view report, std::string_view quote,
                      long long unixTime);

// When the print service is first asked about a queue: as the destination is opened (a queue
// that is missing or cannot be reached is then an error, and the default queue's look-up
// chooses at once between it and the spool folder), or at the first report (the program with
// a screen: a named queue that cannot take the job is then the off-line prompt).
enum class Service { AskNow, AskAtFirstReport };

// Opens the destination named by --printer (empty: the default).  `dataDir` holds the default
// spool folder "print".  On failure returns nullptr and says why in `error` (the destination's
// path as tv::shown shows it).
std::unique_ptr<Device> openDestination(const std::string& dest, const std::string& dataDir,
                                        Paper paper, std::string& error,
                                        Service service = Service::AskNow);

// The destinations, for tests that open them directly.
std::unique_ptr<Device> openStreamFile(const std::string& path, std::string& error);
std::unique_ptr<Device> openPort(const std::string& path, std::string& error);
std::unique_ptr<Device> openPdfFile(const std::string& path, Paper paper, std::string& error);
std::unique_ptr<Device> openSpoolFolder(const std::string& dir, Paper paper, std::string& error);
std::unique_ptr<Device> openQueue(const std::string& name, Paper paper, std::string& error);
// A queue the print service is first asked about at the first write of a report.
std::unique_ptr<Device> openQueueUnchecked(const std::string& name, Paper paper);
// The print service's default queue (honouring PRINTER and LPDEST), "" when there is none or
// the service does not answer.
std::string defaultQueue();

// Every request to the print service gives up after this long without an answer; a service
// that does not answer counts as one that cannot be reached.
inline constexpr int kServiceAnswerSeconds = 3;

}  // namespace tv::printer
