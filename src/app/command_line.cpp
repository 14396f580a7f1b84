#include "app/command_line.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/base/shown.h"
#include "reports/catalogue.h"

namespace tv {

namespace {

constexpr const char* kSeeHelp = " (see tallivora --help)";

// Outside text in a message: control characters as '?', and cut after 60 bytes so that the
// message stays one readable line.
std::string clipped(std::string_view s) {
    constexpr std::size_t kMost = 60;
    return shown(s.substr(0, kMost)) + (s.size() > kMost ? "..." : "");
}

// The options that take a value, and what their value is called in a message.
struct ValueOption {
    const char* name;
    std::string Options::*field;
    const char* what;
};
constexpr ValueOption kValueOptions[] = {
    {"--printer", &Options::printer, "a destination"},
    {"--paper", &Options::paper, "a paper size"},
};

// Why `value` of `option` cannot be used, empty when it can.
std::string refusedValue(const ValueOption& option, std::string_view value) {
    const std::string name = option.name;
    if (value.empty()) return name + " needs " + option.what + ", not an empty value" + kSeeHelp;
    if (value.size() > kMaxValue)
        return "the value of " + name + " is " + std::to_string(value.size()) +
               " bytes long, more than " + std::to_string(kMaxValue) + kSeeHelp;
    if (shown(value) != value)
        return "the value of " + name + " holds a control character: " + clipped(value) + kSeeHelp;
    return {};
}

// The modes, each of which runs alone.
enum class Mode { Interactive, Demo, Print, Maintenance };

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
    const auto fail = [&o](std::string why) {
        if (o.error.empty()) o.error = std::move(why);
    };
    Mode mode = Mode::Interactive;
    std::string modeOption, printerOption;  // as given: the first of each
    std::string mixed;                      // the first mix of options that cannot run
    const auto enter = [&](Mode m, const char* option) {
        if (mode == Mode::Interactive) {
            mode = m;
            modeOption = option;
        } else if (mode != m && mixed.empty()) {
            mixed = modeOption + " and " + option + " cannot be used together" + kSeeHelp;
        }
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--check" || a == "--rebuild") {
            (a == "--check" ? o.check : o.rebuild) = true;
            enter(Mode::Maintenance, argv[i]);
        } else if (a == "--demo") {
            o.demo = true;
            enter(Mode::Demo, argv[i]);
        } else if (a == "--print") {
            o.print = true;
            enter(Mode::Print, argv[i]);
            while (i + 1 < argc && std::string_view(argv[i + 1]).rfind("--", 0) != 0)
                o.printArgs.push_back(argv[++i]);
        } else if (a == "--no-sync") {
            o.options.sync = false;
        } else if (a == "--no-lock") {
            o.noLock = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version" || a == "-V") {
            o.version = true;
        } else {
            // "--name VALUE" or "--name=VALUE".
            const ValueOption* option = nullptr;
            std::string_view value;
            bool given = true;
            for (const ValueOption& v : kValueOptions) {
                const std::string_view name = v.name;
                if (a == name) {
                    option = &v;
                    given = i + 1 < argc;
                    if (given) value = argv[++i];
                } else if (a.size() > name.size() && a.substr(0, name.size()) == name &&
                           a[name.size()] == '=') {
                    option = &v;
                    value = a.substr(name.size() + 1);
                }
            }
            if (!option) {
                fail((a.size() > 1 && a[0] == '-' ? "unknown option " : "unexpected argument ") +
                     clipped(a) + kSeeHelp);
                continue;
            }
            if (!given) {
                fail(std::string(option->name) + " needs " + option->what + kSeeHelp);
                continue;
            }
            if (std::string why = refusedValue(*option, value); !why.empty()) {
                fail(std::move(why));
                continue;
            }
            o.options.*option->field = value;
            if (printerOption.empty()) printerOption = option->name;
        }
    }
    // The destination and the paper serve the modes that print.
    if (!printerOption.empty() && mode != Mode::Interactive && mode != Mode::Print && mixed.empty())
        mixed = printerOption + " goes with --print or the interactive program, not with " +
                modeOption + kSeeHelp;
    // --help and --version answer whatever mode is given with them.
    if (!o.help && !o.version && !mixed.empty()) fail(mixed);
    return o;
}

void usage(std::FILE* to) {
    static_assert(kMaxValue == 4096, "the text below names the longest value");
    std::fputs(
        "Usage: tallivora [--printer DEST] [--paper NAME] [--no-sync] [--no-lock]\n"
        "       tallivora --print REPORT [QUOTE] [--printer DEST] [--paper NAME]\n"
        "       tallivora --check | --rebuild | --rebuild --check\n"
        "       tallivora --demo\n"
        "       tallivora --help | --version\n"
        "Works on the data files of the current directory.  Without options the\n"
        "interactive program starts; --print, --check and --rebuild, and --demo each run\n"
        "on their own, as the forms above show (--no-sync and --no-lock go with any of\n"
        "them).  Any other mix of these options, an unknown option, or a value that is\n"
        "missing, empty, longer than 4096 bytes or holds a control character: one line\n"
        "on standard error, exit status 2.\n",
        to);
    std::fputs(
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
        "  --paper NAME  the paper of the PDF pages: a4, letter, legal, a5, ... (default:\n"
        "             PAPERSIZE, PAPERCONF or /etc/papersize, else the locale's LC_PAPER,\n"
        "             else letter)\n"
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
        "  --help, -h  show this text\n"
        "  --version, -V  show the version of the program\n"
        "Only one tallivora at a time works on a data directory: a second start ends at once\n"
        "with exit status 3 (4 when the directory cannot be locked).  Abort at the printer\n"
        "prompt ends the program with status 5.\n",
        to);
}

void versionText(std::FILE* to) {
    std::fputs("tallivora " TV_VERSION "\n", to);
}

}  // namespace tv
