// What a local agent does with the master: read its address, report a failure, ask where a
// channel's accessor listens.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/ChannelId.h"

namespace corvane::agent {

enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,   // the record, a socket or the master's address failed
    kExitTimeout = 2,  // `where` got no answer in time
    kExitUsage = 64,   // the command line was wrong
};

struct MasterAddress {
    std::string ip;  // dotted text
    uint16_t port = 0;
};

// "ip:port" with a port of 1 to 65535. False, with a reason, for anything else.
bool parseMasterAddress(const std::string& text, MasterAddress* address, std::string* error);

// Reads the agent record the master publishes, under its mutex, as every local agent does.
// False, with a reason, when the record is not there or cannot be read.
bool readAgentRecord(MasterAddress* address, std::string* error);

// Sends LocalAccessorEXP_ID about the channel to the master.
int report(const ChannelId& id, const MasterAddress& master);

// Sends RemoteAccessorQuery_ID and prints the answer as "<channel text> <ip>:<port>".
int where(const ChannelId& id, const MasterAddress& master, uint32_t timeoutMs);

// Peer text shown safely: bytes outside ' '..'~' become \xNN.
std::string printable(const char* bytes, size_t length);

}  // namespace corvane::agent
