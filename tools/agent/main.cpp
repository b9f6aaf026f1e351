// corvane_agent: the local agent's two exchanges with the master, from the command line.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "Agent.h"

namespace {

int run(int argc, char** argv) {
    using namespace corvane;
    CLI::App app{"A local agent of the Corvane master, by hand."};
    // Exactly one subcommand is required, so when `report` was not parsed the command is `where`.
    app.require_subcommand(1);

    // Both subcommands fill these same variables through the lambda's reference capture; only the
    // chosen one's options are parsed.
    std::string code;
    int32_t number = 0;
    std::string masterText;
    // 2000 ms unless --timeout-ms is given; capture_default_str shows that default in the help.
    uint32_t timeoutMs = 2000;

    auto addChannelOptions = [&](CLI::App* command) {
        command->add_option("--code", code, "channel code, 1 to 4 characters")->required();
        command->add_option("--number", number, "channel number")->required();
        command->add_option("--master", masterText,
                            "master address <ip>:<port> (default: the master's agent record)");
    };
    CLI::App* report = app.add_subcommand(
        "report", "report a failed accessor to the master (LocalAccessorEXP_ID)");
    addChannelOptions(report);
    CLI::App* where = app.add_subcommand(
        "where", "ask the master where the channel's accessor listens (RemoteAccessorQuery_ID)");
    addChannelOptions(where);
    where->add_option("--timeout-ms", timeoutMs, "how long to wait for the answer")
        ->capture_default_str();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // app.exit prints the help or the error and returns 0 for a help request, so help exits
        // kExitOk and any other parse error exits kExitUsage.
        const int exitCode = app.exit(error);
        return exitCode == 0 ? agent::kExitOk : agent::kExitUsage;
    }

    // The code reaches ChannelId as a C string, so an embedded NUL would cut it short; such a code
    // is refused along with empty or over-long ones.
    if (code.empty() || code.size() > 4 || code.find('\0') != std::string::npos) {
        std::fprintf(stderr, "corvane_agent: --code must have 1 to 4 characters\n");
        return agent::kExitUsage;
    }
    const ChannelId id(code.c_str(), number);

    agent::MasterAddress master;
    std::string error;
    // An explicit --master wins, and bad text there is a usage error; only when it is absent is
    // the record read, and record failures exit kExitFailed.
    if (!masterText.empty()) {
        if (!agent::parseMasterAddress(masterText, &master, &error)) {
            std::fprintf(stderr, "corvane_agent: --master: %s\n", error.c_str());
            return agent::kExitUsage;
        }
    } else if (!agent::readAgentRecord(&master, &error)) {
        std::fprintf(stderr, "corvane_agent: %s\n", error.c_str());
        return agent::kExitFailed;
    } else if (master.port == 0) {
        std::fprintf(stderr, "corvane_agent: the agent record holds port 0 (master not set up)\n");
        return agent::kExitFailed;
    }

    if (report->parsed()) {
        return agent::report(id, master);
    }
    return agent::where(id, master, timeoutMs);
}

}  // namespace

int main(int argc, char** argv) {
    // The command line's own errors are answered above; anything else (no memory) still gets a
    // line and an exit code rather than an abort.
    try {
        // run() answers parse errors itself; this catch turns any other standard exception into a
        // message and kExitFailed.
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "corvane_agent: %s\n", error.what());
        return corvane::agent::kExitFailed;
    }
}
