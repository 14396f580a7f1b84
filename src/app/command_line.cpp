/*
 * Turns the program's arguments into a CommandLine and writes the help and version texts. Tables
 * hold the options that take a value, the flags that go with one kind of mode and the modes with
 * arguments, so the parsing loop matches names and stores through the member each row gives. The
 * loop mainly collects, since options may come in any order; mixes of modes and the number of a
 * mode's arguments are judged after it. A bad line neither prints nor exits here: the reason comes
 * back in the result's error member, which stays empty when there is no complaint.
 */
#include "app/command_line.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/base/shown.h"
#include "reports/catalogue.h"

namespace tv {

namespace {

// Begins with the space that parts it from the message it ends. It is a plain pointer, so a
// std::string has to stand on its left when it is appended with +.
constexpr const char* kSeeHelp = " (see tallivora --help)";

// Outside text in a message: control characters as '?', and cut after 60 bytes so that the
// message stays one readable line.
std::string clipped(std::string_view s) {
    // Counted in bytes of the input, before shown() replaces anything: 60 bytes pass whole, 61 are
    // cut to 60 and get the dots.
    constexpr std::size_t kMost = 60;
    return shown(s.substr(0, kMost)) + (s.size() > kMost ? "..." : "");
}

// The options that take a value, and what their value is called in a message.
// The modes, each of which runs alone.
enum class Mode {
    // The value of each mode is its bit number in Serves, so a mode added here must stay within
    // the bits of an unsigned. Interactive also stands for "no mode named yet" while the arguments
    // are parsed.
    Interactive,
    Demo,
    Print,
    Maintenance,
    Export,
    Import,
    CopyQuote,
    CopyTo,
    CopyFrom,
    Backup,
    Restore
};
// The modes an option goes with.
enum Serves : unsigned {
    // Every bit set, so a mode added later is covered too.
    kAll = ~0u,
    // A shift binds tighter than |, so this is bit 0 for Interactive and bit 2 for Print: 1 | 4 =
    // 5.
    kPrinting = 1u << static_cast<int>(Mode::Interactive) | 1u << static_cast<int>(Mode::Print),
    kExport = 1u << static_cast<int>(Mode::Export),
    kImport = 1u << static_cast<int>(Mode::Import),
    kCopy = 1u << static_cast<int>(Mode::CopyQuote),
};

// One row per option with a value. The field is reached through a function and not a member
// pointer, because some targets lie inside the nested options struct, which a pointer to a member
// of CommandLine cannot name; lambdas without captures convert to this type.
struct ValueOption {
    // With its dashes, as it is compared with the argument and quoted in messages.
    const char* name;
    std::string& (*field)(CommandLine&);
    // Carries its article, since it is placed straight after "needs" in a message.
    const char* what;
    // A set of Serves bits, tested against 1 shifted by the mode.
    unsigned serves;
    const char* servesText;  // "--print or the interactive program"
};
// Names must differ from one another, but one may begin with another, as --database does with
// --data: the match wants the whole name, or the name and then '='.
constexpr ValueOption kValueOptions[] = {
    {"--printer", [](CommandLine& o) -> std::string& { return o.options.printer; }, "a destination",
     kPrinting, "--print or the interactive program"},
    {"--paper", [](CommandLine& o) -> std::string& { return o.options.paper; }, "a paper size",
     kPrinting, "--print or the interactive program"},
    {"--data", [](CommandLine& o) -> std::string& { return o.options.dataDir; }, "a directory",
     kAll, ""},
    {"--name", [](CommandLine& o) -> std::string& { return o.quoteName; }, "a quote name", kCopy,
     "--copy-quote"},
    {"--database", [](CommandLine& o) -> std::string& { return o.options.database; },
     "a connection string", kAll, ""},
};

// The options without a value that go with one mode.
struct FlagOption {
    const char* name;
    // Must be a bool directly in CommandLine; a flag wanted inside options has to be copied there
    // after the loop, as typeset is.
    bool CommandLine::*field;
    unsigned serves;
    const char* servesText;
};
constexpr FlagOption kFlagOptions[] = {
    {"--excel", &CommandLine::excel, kExport, "--export"},
    {"--replace", &CommandLine::replace, kImport, "--import"},
    {"--current-prices", &CommandLine::currentPrices, kCopy, "--copy-quote"},
    {"--typeset", &CommandLine::typeset, kPrinting, "--print or the interactive program"},
};

// The modes with arguments of their own: how many they take, and how --help names them.
struct ArgMode {
    const char* name;
    Mode mode;
    bool CommandLine::*field;
    // Both bounds are inclusive: 0 and 1 make a single argument optional, as for --backup.
    std::size_t least, most;
    // Follows the word "takes" in the message about a wrong number of arguments, so it should
    // agree with least and most.
    const char* args;
};
constexpr ArgMode kArgModes[] = {
    {"--export", Mode::Export, &CommandLine::exportTable, 1, 2, "TABLE [FILE]"},
    {"--import", Mode::Import, &CommandLine::importTable, 2, 2, "TABLE FILE"},
    {"--copy-quote", Mode::CopyQuote, &CommandLine::copyQuote, 2, 2, "FROM TO"},
    {"--copy-to", Mode::CopyTo, &CommandLine::copyTo, 1, 1, "URL"},
    {"--copy-from", Mode::CopyFrom, &CommandLine::copyFrom, 1, 1, "URL"},
    {"--backup", Mode::Backup, &CommandLine::backup, 0, 1, "[FILE]"},
    {"--restore", Mode::Restore, &CommandLine::restore, 1, 1, "ARCHIVE"},
};

// Why `value` of `option` cannot be used, empty when it can.
std::string refusedValue(const ValueOption& option, std::string_view value) {
    // The checks run from cheap to costly, and the first that applies gives the message. An
    // overlong value is reported by its size alone, so its text is not repeated.
    const std::string name = option.name;
    if (value.empty()) return name + " needs " + option.what + ", not an empty value" + kSeeHelp;
    // The limit itself is allowed: with 4096, a value of 4096 bytes passes and one of 4097 is
    // refused.
    if (value.size() > kMaxValue)
        return "the value of " + name + " is " + std::to_string(value.size()) +
               " bytes long, more than " + std::to_string(kMaxValue) + kSeeHelp;
    // shown() replaces control characters, so any difference from the input means that the value
    // held one.
    if (shown(value) != value)
        return "the value of " + name + " holds a control character: " + clipped(value) + kSeeHelp;
    return {};
}

// `text` as lines of at most 79 columns, each indented by 13 spaces as the option texts of the
// usage are; a line breaks only at a space, and a run of spaces within a line stays.
std::string wrapped(std::string_view text) {
    // Leaves 79 - 13 = 66 columns for text. Columns are counted as bytes, so the count is right
    // for ASCII text.
    constexpr std::size_t kIndent = 13, kWidth = 79;
    const std::string indent(kIndent, ' ');
    std::string out, line;
    std::size_t i = 0;
    while (i < text.size()) {
        // Both searches give npos when nothing is found, and min turns that into the end of the
        // text. With trailing spaces the word is then empty and the gap holds them.
        const std::size_t start = std::min(text.find_first_not_of(' ', i), text.size());
        const std::size_t end = std::min(text.find(' ', start), text.size());
        const std::string_view gap = text.substr(i, start - i),
                               word = text.substr(start, end - start);
        // A line of 60 with a gap of 1 and a word of 5 makes 13 + 60 + 1 + 5 = 79 and still fits;
        // a word of 6 starts a new line, and the gap is dropped. A word too long for any line is
        // not split but stands on a line of its own, past the width.
        if (!line.empty() && kIndent + line.size() + gap.size() + word.size() > kWidth) {
            out += indent + line + "\n";
            line = word;
        } else {
            // Spaces at the very start of the text are dropped here, as there is no line yet for
            // them to follow.
            if (!line.empty()) line += gap;
            line += word;
        }
        // The next round begins at the space after the word, which becomes its gap. Each round
        // moves past at least one character, so the loop ends.
        i = end;
    }
    // The last line is still pending when the text runs out. An empty text, or one of spaces
    // alone, gives an empty result without a newline.
    if (!line.empty()) out += indent + line + "\n";
    return out;
}

}  // namespace

// Starts at argv[1] and reads to the end even after an error, so that a --help or --version
// further on is still seen. The caller has to look at error, help and version before it acts on
// the mode members, which may be set on a refused line too.
CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine o;
    const auto fail = [&o](std::string why) {
        // The first error wins, and the user gets one line about the earliest mistake recorded.
        if (o.error.empty()) o.error = std::move(why);
    };
    Mode mode = Mode::Interactive;
    std::string modeOption;  // as given
    // The first option given that serves only some modes, and which.
    std::string limitedOption, limitedText;
    unsigned limitedServes = kAll;
    const auto limited = [&](const char* name, unsigned serves, const char* text) {
        if (serves == kAll || !limitedOption.empty()) return;
        limitedOption = name;
        limitedServes = serves;
        limitedText = text;
    };
    // The first mode named from kArgModes, whose arguments go to modeArgs and are counted after
    // the loop.
    const ArgMode* argMode = nullptr;
    // Kept apart from the error member because --help and --version override a mix, while an
    // unknown option or a refused value is recorded at once.
    std::string mixed;  // the first mix of options that cannot run
    // The first mode named stays. Naming the same mode again is no conflict, which lets --rebuild
    // and --check, both Maintenance, go together; --demo with --print gives "--demo and --print
    // cannot be used together".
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
            // Takes what follows up to the next argument that begins with two dashes: "--print
            // quote Q1 --printer q1.pdf" stores quote and Q1, and the outer loop goes on at
            // --printer. A single dash does not stop it.
            while (i + 1 < argc && std::string_view(argv[i + 1]).rfind("--", 0) != 0)
                o.printArgs.push_back(argv[++i]);
        } else if (const auto* m = std::find_if(std::begin(kArgModes), std::end(kArgModes),
                                                [&](const ArgMode& x) { return a == x.name; });
                   m != std::end(kArgModes)) {
            // The arrow binds before .*, so this sets the member of o that the table row points
            // to.
            o.*m->field = true;
            enter(m->mode, m->name);
            if (argMode == nullptr) argMode = m;
            // A lone "-" counts as an argument, as in "--export products -" for standard output.
            // The arguments of a second, different mode are put in printArgs merely to consume
            // them, or they would be reported as unexpected; enter has recorded the mix by then.
            while (i + 1 < argc && std::string_view(argv[i + 1]).rfind("--", 0) != 0)
                (argMode == m ? o.modeArgs : o.printArgs).push_back(argv[++i]);
        } else if (const auto* f = std::find_if(std::begin(kFlagOptions), std::end(kFlagOptions),
                                                [&](const FlagOption& x) { return a == x.name; });
                   f != std::end(kFlagOptions)) {
            o.*f->field = true;
            limited(f->name, f->serves, f->servesText);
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
            // An option without anything after it clears given and is told what it needs.
            // "--paper=" leaves given true with an empty value, which refusedValue answers
            // instead.
            std::string_view value;
            bool given = true;
            for (const ValueOption& v : kValueOptions) {
                const std::string_view name = v.name;
                if (a == name) {
                    option = &v;
                    given = i + 1 < argc;
                    // The next argument is the value whatever it looks like, even with leading
                    // dashes. Moving i on keeps the outer loop from reading it as an option.
                    if (given) value = argv[++i];
                } else if (a.size() > name.size() && a.substr(0, name.size()) == name &&
                           a[name.size()] == '=') {
                    // The size test comes first, so the character after the name exists.
                    // "--database=x" does not match --data, because a 'b' and not '=' follows
                    // there.
                    option = &v;
                    value = a.substr(name.size() + 1);
                }
            }
            if (!option) {
                // A dash with something after it is called an option; a lone "-" or a plain word
                // is an unexpected argument.
                fail((a.size() > 1 && a[0] == '-' ? "unknown option " : "unexpected argument ") +
                     clipped(a) + kSeeHelp);
                continue;
            }
            if (!given) {
                fail(std::string(option->name) + " needs " + option->what + kSeeHelp);
                continue;
            }
            // Checked before it is stored, so a refused value never reaches its member and the
            // given flags below stay false.
            if (std::string why = refusedValue(*option, value); !why.empty()) {
                fail(std::move(why));
                continue;
            }
            // Copies the bytes out of argv. When an option is repeated, its last accepted value
            // stands.
            option->field(o) = value;
            // Records that the folder was named on the command line, which the path alone would
            // not tell apart from one set elsewhere.
            if (std::string_view(option->name) == "--data") o.dataGiven = true;
            if (std::string_view(option->name) == "--database") o.databaseGiven = true;
            limited(option->name, option->serves, option->servesText);
        }
    }
    // An option that serves some modes only: the destination and the paper the modes that
    // print, the others their one mode.
    if (!limitedOption.empty() && (limitedServes & 1u << static_cast<int>(mode)) == 0 &&
        mixed.empty())
        mixed = limitedOption + " goes with " + limitedText + ", not with " +
                (mode == Mode::Interactive ? std::string("the interactive program") : modeOption) +
                kSeeHelp;
    // The arguments of a mode that takes them.
    if (argMode != nullptr && o.error.empty() && mixed.empty() && !o.help && !o.version) {
        // Counted only when nothing else is wrong, so "--help --import" gets its help without a
        // complaint about missing arguments.
        const std::size_t n = o.modeArgs.size();
        // An empty argument would satisfy the count, so it is looked for separately. The message
        // names it first, then a surplus one: "--restore a b" gives "--restore takes ARCHIVE, not
        // b as well". Too few arguments add nothing to the form the mode takes.
        const bool blank = std::any_of(o.modeArgs.begin(), o.modeArgs.end(),
                                       [](const std::string& s) { return s.empty(); });
        if (n < argMode->least || n > argMode->most || blank)
            fail(std::string(argMode->name) + " takes " + argMode->args +
                 (blank               ? ", not an empty argument"
                  : n > argMode->most ? ", not " + clipped(o.modeArgs[argMode->most]) + " as well"
                                      : "") +
                 kSeeHelp);
    }
    // The flag table can set only members of CommandLine itself, so the value is carried into
    // options here, once the loop is over.
    o.options.typeset = o.typeset;
    // --help and --version answer whatever mode is given with them.
    if (!o.help && !o.version && !mixed.empty()) fail(mixed);
    // Errors other than a mix stay set beside --help or --version, and which of them is answered
    // is left to the caller.
    return o;
}

// Written in pieces because the report names come from the catalogue at run time. The pieces form
// one running text, so their order and the line ends between them matter.
void usage(std::FILE* to) {
    // Stops the build when kMaxValue changes, until the 4096 in the text is changed with it.
    static_assert(kMaxValue == 4096, "the text below names the longest value");
    std::fputs(
        "Usage: tallivora [--printer DEST] [--paper NAME] [--no-sync] [--no-lock]\n"
        "       tallivora --print REPORT [QUOTE] [--printer DEST] [--paper NAME]\n"
        "       tallivora --check | --rebuild | --rebuild --check\n"
        "       tallivora --export TABLE [FILE] [--excel]\n"
        "       tallivora --import TABLE FILE [--replace]\n"
        "       tallivora --copy-quote FROM TO [--name TEXT] [--current-prices]\n"
        "       tallivora --backup [FILE] | --restore ARCHIVE\n"
        "       tallivora --copy-to URL | --copy-from URL\n"
        "       tallivora --demo\n"
        "       tallivora --help | --version\n"
        "       tallivora --database URL [any of the above but --data, --rebuild,\n"
        "                 --backup, --restore, --no-lock and --no-sync]\n"
        "Works on the data files of --data DIR, else of the directory TALLIVORA_DATA\n"
        "names, else of the current directory (--data wins over TALLIVORA_DATA).  Without\n"
        "options the interactive program starts; each other form above runs on its own\n"
        "(--data, --no-sync and --no-lock go with any of them).  Any other mix of these\n"
        "options, an unknown option, or a value that is missing, empty, longer than 4096\n"
        "bytes or holds a control character: one line on standard error, exit status 2.\n",
        to);
    // Ends in mid-sentence at "REPORT is"; the wrapped list of names goes on from there at the
    // same indent of 13 spaces.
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
        "  --typeset  a quote or cost estimate printed as PDF (a .pdf file, a folder's PDF,\n"
        "             a print queue) is a typeset document; the characters are unchanged\n"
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
    // Opens with the word that completes "or a missing" from the wrapped text, so a change to
    // either has to keep the sentence whole.
    std::fputs(
        "             argument: one line on standard error, exit status 2, nothing printed;\n"
        "             a printer that is not ready: exit status 5; a write that fails: 1\n"
        "  --export TABLE [FILE]\n"
        "             write a table as CSV (UTF-8, a header row of the field names, in key\n"
        "             order) to FILE, or to standard output when FILE is - or absent; TABLE\n"
        "             is products, customers, companies, quotes or items.  --excel: with a\n"
        "             byte order mark and CR LF line ends, as a spreadsheet opens it\n"
        "  --import TABLE FILE\n"
        "             read CSV rows into a table; every row is checked first, and on any\n"
        "             fault up to 20 are listed, nothing is written and the exit status is\n"
        "             1.  A key already on file is a fault unless --replace is given, which\n"
        "             changes that record\n"
        "  --copy-quote FROM TO\n"
        "             a new quote TO, dated today, with the customer, company, name and\n"
        "             items of quote FROM at their prices and costs; --name TEXT gives it\n"
        "             another name, --current-prices the products' prices and costs of\n"
        "             today.  FROM not on file, or TO on file: exit status 2\n"
        "  --backup [FILE]\n"
        "             copy every data, key and journal file, with their SHA-256 sums, into\n"
        "             one zstd-compressed tar archive FILE (default: tallivora-YYYYMMDD-\n"
        "             HHMMSS.tar.zst here; never overwritten), checked before it is kept\n"
        "  --restore ARCHIVE\n"
        "             put a backup's files into a data directory that holds none; the sums\n"
        "             and the files are checked first.  A refusal or failure: status 1\n"
        "  --data DIR  work on the data files of DIR (default: TALLIVORA_DATA, else the\n"
        "             current directory); a DIR that is not a directory: exit status 2\n"
        "  --copy-to URL, --copy-from URL\n"
        "             copy the data folder's records into the empty database URL, or the\n"
        "             database's into a data folder without data files; the copy is read\n"
        "             back and compared before it is kept, else nothing is left of it\n"
        "  --database URL  keep the records in the schema tallivora of a PostgreSQL\n"
        "             database (a libpq connection string or URI; default:\n"
        "             TALLIVORA_DATABASE), made there on first use; several programs may\n"
        "             work on it at once.  A password in URL is refused (exit status 2):\n"
        "             put it in ~/.pgpass, a service file or PGPASSWORD.  A server that\n"
        "             cannot be reached or a schema of another program: exit status 6\n"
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

// TV_VERSION has to expand to a string literal, as it is joined with its neighbours at compile
// time.
void versionText(std::FILE* to) {
    std::fputs("tallivora " TV_VERSION "\n", to);
}

}  // namespace tv
