#include "app/command_line.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/base/shown.h"
#include "reports/catalogue.h"

namespace tv {

namespace {

// "--name VALUE" or "--name=VALUE": the value, with i moved past it; false when argument i is
// not the option.  A missing value is named in `unknown`.
bool valueOption(const std::string& name, int argc, char** argv, int& i, std::string& value,
                 std::string& unknown) {
    const std::string a = argv[i];
    if (a.rfind(name + "=", 0) == 0) {
        value = a.substr(name.size() + 1);
        return true;
    }
    if (a != name) return false;
    if (i + 1 < argc)
        value = argv[++i];
    else if (unknown.empty())
        unknown = name + " (it needs a value)";
    return true;
}

// `text` as lines of at most 79 columns, each indented by 13 spaces as the option texts of the
// usage are; a line breaks only at a space, and a run of spaces within a line stays.
std::string wrapped(std::string_view text) {
    constexpr std::size_t kIndent = 13, kWidth = 79;
    const std::string indent(kIndent, ' ');
    std::string out, line;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = std::min(text.find_first_not_of(' ', i), text.size());
        const std::size_t end = std::min(text.find(' ', start), text.size());
        const std::string_view gap = text.substr(i, start - i),
                               word = text.substr(start, end - start);
        if (!line.empty() && kIndent + line.size() + gap.size() + word.size() > kWidth) {
            out += indent + line + "\n";
            line = word;
        } else {
            if (!line.empty()) line += gap;
            line += word;
        }
        i = end;
    }
    if (!line.empty()) out += indent + line + "\n";
    return out;
}

}  // namespace

CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--check")
            o.check = true;
        else if (a == "--rebuild")
            o.rebuild = true;
        else if (a == "--no-sync")
            o.options.sync = false;
        else if (a == "--no-lock")
            o.noLock = true;
        else if (a == "--help" || a == "-h")
            o.help = true;
        else if (a == "--demo")
            o.demo = true;
        else if (a == "--print") {
            o.print = true;
            while (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0)
                o.printArgs.push_back(argv[++i]);
        } else if (valueOption("--printer", argc, argv, i, o.options.printer, o.unknown) ||
                   valueOption("--paper", argc, argv, i, o.options.paper, o.unknown))
            continue;
        else if (o.unknown.empty())
            o.unknown = shown(a);
    }
    return o;
}

void usage(std::FILE* to) {
    std::fputs(
        "Usage: tallivora [--printer DEST] [--paper a4|letter] [--check] [--rebuild]\n"
        "                 [--no-sync] [--no-lock] [--help]\n"
        "       tallivora --print REPORT [QUOTE] [--printer DEST] [--paper a4|letter]\n"
        "       tallivora --demo\n"
        "Works on the data files of the current directory.\n"
        "  --check    verify every data file against its key file and report what is found;\n"
        "             the exit status is non-zero when anything is wrong\n"
        "  --rebuild  rebuild every key file from its data file (the way out of errors 46\n"
        "             and 38); runs before --check when both are given\n"
        "  --no-sync  do not force each write to the disk (faster bulk work; a power cut may\n"
        "             then lose the last writes)\n"
        "  --printer DEST  where the reports go:\n"
        "             a file (a path with a slash, e.g. ./out.txt; created when missing):\n"
        "               every character appended to it;\n"
        "             a printer device (e.g. /dev/usb/lp0): the characters raw;\n"
        "             a path ending in .pdf: the PDF of each run, written anew;\n"
        "             a folder: each run one file of its characters and one PDF, named\n"
        "               by a running number, the report and the time;\n"
        "             a name without a slash: that queue of the print service, as PDF.\n"
        "             Without it: the print service's default queue (PRINTER, LPDEST),\n"
        "             else the folder print/ of the data directory.  A destination that\n"
        "             cannot be opened ends the program with status 2.\n"
        "  --paper a4|letter  the paper of the PDF pages (default: the locale's, LC_PAPER)\n"
        "  --no-lock  start even when the data directory cannot be locked (a file system\n"
        "             without working locks); files in use by another tallivora are still\n"
        "             refused\n"
        "  --print REPORT [QUOTE]\n"
        "             print one report without opening the screen, with the characters\n"
        "             the reports menu sends, to the --printer destination; REPORT is\n",
        to);
    // The reports by name, from the catalogue.
    std::fputs(wrapped(reports::namesText(reports::listed()) +
                       " (e.g. --print quote Q1 --printer q1.pdf).  An unknown report or quote, "
                       "or a missing")
                   .c_str(),
               to);
    std::fputs(
        "             argument: one line on standard error, exit status 2, nothing printed;\n"
        "             a printer that is not ready: exit status 5; a write that fails: 1\n"
        "  --demo     write a small demonstration data set (two companies, twelve\n"
        "             customers, thirty products, three quotes); only in a directory\n"
        "             without data files, else exit status 2 and nothing changed; a set\n"
        "             a killed --demo left unfinished (it holds TALLIVORA.DEMO) is\n"
        "             written again\n"
        "  --help     show this text\n"
        "Without options the interactive program starts.\n"
        "Only one tallivora at a time works on a data directory: a second start ends at once\n"
        "with exit status 3 (4 when the directory cannot be locked).  Abort at the printer\n"
        "prompt ends the program with status 5.\n",
        to);
}

}  // namespace tv
