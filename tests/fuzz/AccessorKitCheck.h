// Hostile bytes through the accessor kit's two decoders, the command and the work parameter
// block: each either refuses them with its code or gives fields that stay within them, and the
// kit accepts exactly the commands the master's table reads as sent to an accessor. Shared by the
// fuzz target and the corpus replay test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "corvane/Accessor.h"
#include "protocol/CommandTable.h"

namespace corvane::fuzzing {

// Returns an empty string when all checks hold, otherwise one line per fault. The same bytes are
// read once as a command and once as a work parameter block.
inline std::string checkAccessorKit(const uint8_t* data, size_t size) {
    std::string faults;
    CorvaneAccessor* acc = nullptr;
    if (CorvaneAcc_open("FUZZ1", &acc) != ERR_OK) {
        return "the kit did not open\n";
    }
    CorvaneAccCommand command;
    const int decoded = CorvaneAcc_decodeCommand(acc, data, size, &command);
    const CommandRow* row = size >= 4 ? findCommand(getU32Le(data)) : nullptr;
    // The acceptance expected from the table: the ID's row goes master to accessor, the size is
    // between 8 and the datagram maximum, and the table's own decode reads the bytes. The decoded
    // message is discarded.
    const bool forAccessor = row != nullptr && row->direction == Direction::MasterToAccessor &&
                             size <= CORVANE_ACC_DATAGRAM_MAX && size >= 8 &&
                             decodeCommand(data, size, [](const CommandRow&, const auto&) {});
    if (decoded != ERR_OK && decoded != ERR_DESERIALIZE) {
        faults += "command: unexpected code " + std::to_string(decoded) + "\n";
    }
    if ((decoded == ERR_OK) != forAccessor) {
        faults += "command: the kit and the table disagree\n";
    }
    if (decoded == ERR_OK) {
        // A kept command must have no drop reason and must report the whole datagram as its
        // length.
        if (command.drop != CORVANE_ACC_KEPT || command.length != size) {
            faults += "command: kept with a drop reason or another length\n";
        }
        if (command.text.length > size || command.block.length > size) {
            faults += "command: a field longer than the datagram\n";
        }
        CorvaneAccText url;
        uint64_t total = 0;
        for (uint32_t i = 0; i < command.urlCount; ++i) {
            if (CorvaneAcc_commandUrl(acc, i, &url) != ERR_OK) {
                faults += "command: a counted URL is missing\n";
                break;
            }
            // Each URL counts as a 4-byte length plus its text; two 10-byte URLs add 28.
            total += 4 + uint64_t{url.length};
        }
        if (total > size) {
            faults += "command: URLs longer than the datagram\n";
        }
    } else if (command.drop == CORVANE_ACC_KEPT) {
        faults += "command: refused without a reason\n";
    }

    CorvaneAccBlock block;
    const int parsed = CorvaneAcc_parseBlock(acc, data, size, &block);
    if (parsed != ERR_OK && parsed != ERR_DESERIALIZE) {
        faults += "block: unexpected code " + std::to_string(parsed) + "\n";
    }
    if (parsed == ERR_OK) {
        // 44 fixed bytes, plus the variable fields, plus 16 when a record is present, plus each
        // URL's 4 + length. The total must fit within size, and byte 16 of masterIP must stay a
        // NUL.
        uint64_t total = 44 + uint64_t{block.TRPAddr.length} + block.storagePath.length +
                         block.recordBlock.length + (block.record ? 16 : 0);
        CorvaneAccText url;
        for (uint32_t i = 0; i < block.urlCount; ++i) {
            if (CorvaneAcc_blockUrl(acc, i, &url) != ERR_OK) {
                faults += "block: a counted URL is missing\n";
                break;
            }
            total += 4 + uint64_t{url.length};
        }
        if (total > size || block.masterIP[16] != '\0') {
            faults += "block: fields past the bytes it was read from\n";
        }
    }
    // Always reached once open succeeds, so every opened kit is closed whatever faults were found.
    CorvaneAcc_close(acc);
    return faults;
}

}  // namespace corvane::fuzzing
