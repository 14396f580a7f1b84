// libFuzzer target: the command-line parser on any arguments.  An unknown argument is named
// as a message may show it (no control character), the arguments --print takes are among
// those given and none is an option, and a command line that was understood reads the same
// again when written back in the options' other spelling (--name=VALUE).
//
// Input: the arguments, separated by NUL bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "fuzz_input.h"
#include "platform/base/shown.h"

namespace {

using namespace tv;

void check(bool ok, const std::string& what) {
    if (!ok) fuzz::fail("command_line_fuzz", what);
}

CommandLine parse(std::vector<std::string> args) {
    args.insert(args.begin(), "tallivora");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return parseCommandLine(static_cast<int>(args.size()), argv.data());
}

bool same(const CommandLine& a, const CommandLine& b) {
    return a.options.dataDir == b.options.dataDir && a.options.sync == b.options.sync &&
           a.options.printer == b.options.printer && a.options.paper == b.options.paper &&
           a.check == b.check && a.rebuild == b.rebuild && a.noLock == b.noLock &&
           a.help == b.help && a.demo == b.demo && a.print == b.print &&
           a.printArgs == b.printArgs && a.unknown == b.unknown;
}

// What the parse understood, written as a command line of its own.
std::vector<std::string> written(const CommandLine& o) {
    std::vector<std::string> w;
    if (o.check) w.push_back("--check");
    if (o.rebuild) w.push_back("--rebuild");
    if (!o.options.sync) w.push_back("--no-sync");
    if (o.noLock) w.push_back("--no-lock");
    if (o.help) w.push_back("-h");
    if (o.demo) w.push_back("--demo");
    if (!o.options.printer.empty()) w.push_back("--printer=" + o.options.printer);
    if (!o.options.paper.empty()) w.push_back("--paper=" + o.options.paper);
    if (o.print) {
        w.push_back("--print");
        w.insert(w.end(), o.printArgs.begin(), o.printArgs.end());
    }
    return w;
}

std::vector<std::string> seeds() {
    using namespace std::string_literals;
    return {"--check\0--rebuild"s,
            "--print\0quote\0Q1002\0--printer\0../q.pdf\0--paper=a4"s,
            "--demo\0--no-lock\0--no-sync"s,
            "--printer=--demo\0--print"s,
            "--paper\0"s,
            "-h\0stray\0--\x1b[2J"s,
            "--print\0labels\0\xc2\x9b\0--printer"s};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tv::fuzz::writeSeedsIfAsked(seeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size && args.size() <= 256; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    if (size == 0) args.clear();
    const CommandLine o = parse(args);
    check(shown(o.unknown) == o.unknown, "a control character in the unknown argument");
    std::size_t from = 0;
    for (const std::string& a : o.printArgs) {
        check(a.rfind("--", 0) != 0, "--print took the option " + shown(a));
        while (from < args.size() && args[from] != a) ++from;
        check(from < args.size(), "--print took an argument not given: " + shown(a));
        ++from;
    }
    if (o.unknown.empty()) {
        const CommandLine again = parse(written(o));
        check(same(o, again), "written back, the command line reads otherwise");
    }
    return 0;
}
