// Every length, count and text length a host hands over, at the edges of what can be taken and
// far past them: what cannot be taken is refused with ERR_BAD_PARAM before the host's bytes are
// read, with nothing stored and nothing sent. The buffers are exactly as long as the largest
// value taken, so a read past them is caught (by the sanitizers, or as a crash far past).
#include "e2e/E2eSupport.h"

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "protocol/AccessorWorkParam.h"
#include "protocol/CommandTable.h"

namespace corvane::testing {
namespace {

// Past what can be taken; the 64-bit values only where the type holds them (64-bit Linux's
// unsigned long), where 2^32 + 1 would be taken as 1 if it were cut to 32 bits.
std::vector<uint64_t> valuesOf(uint64_t largest, uint64_t typeMax) {
    std::vector<uint64_t> values = {0, 1, largest, largest + 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    for (uint64_t wide : {uint64_t{1} << 32, (uint64_t{1} << 32) + 1, ~uint64_t{0}}) {
        values.push_back(wide);
    }
    std::vector<uint64_t> held;
    for (uint64_t value : values) {
        if (value <= typeMax) {
            held.push_back(value);
        }
    }
    return held;
}

// What one call did.
struct Outcome {
    int result = 0;
    bool stored = false;  // the value became the module's (or, for a block only sent, reached
                          // the accessor)
    size_t sent = 0;      // datagrams the master sent for it
};

struct Parameter {
    std::string name;
    uint64_t largest;  // the largest value taken
    uint64_t typeMax;
    // The result of a value that is taken (0 or 1 and the largest; others are refused, but for
    // an int count below zero, which means none).
    std::function<int(uint64_t)> takenResult;
    std::function<bool(uint64_t)> taken;
    std::function<Outcome(uint64_t)> call;
};

constexpr uint64_t kUnsignedLongMax = ULONG_MAX;
constexpr uint64_t kUrlSlot = 1024;

class HostInputTest : public ModuleTest {
  protected:
    struct Recording {
        bool bRecord = false;
        uint32_t paramLength = 0;
    };
    Recording recordOf(const ChannelId& id) {
        return withRecord(id, [](const ChannelInfo* channel) {
            return Recording{channel->m_bRecord, channel->m_paramLength};
        });
    }

    // The URLs and server address stored now take this much of every recording block.
    uint64_t storedRecordingRoom() {
        AccessorWorkParam bare;
        bare.IRSurls = manager->globalParams().m_IRSurls;
        bare.TRPAddr = manager->globalParams().m_TRPAddr;
        bare.bRecord = true;
        return objectnames::kWorkParamBlockSize - bare.serializedSize();
    }

    // The log's last line, which names a refusal.
    std::string lastLine() const {
        const std::vector<LogLine> lines = log.lines();
        return lines.empty() ? std::string() : lines.back().text.substr(0, 300);
    }

    void check(const Parameter& parameter) {
        for (uint64_t value : valuesOf(parameter.largest, parameter.typeMax)) {
            SCOPED_TRACE(parameter.name + " = " + std::to_string(value));
            const bool taken = parameter.taken(value);
            log.clear();
            const Outcome outcome = parameter.call(value);
            if (taken) {
                EXPECT_EQ(outcome.result, parameter.takenResult(value)) << lastLine();
                EXPECT_TRUE(outcome.stored);
            } else {
                EXPECT_EQ(outcome.result, ERR_BAD_PARAM);
                EXPECT_FALSE(outcome.stored);
                EXPECT_EQ(outcome.sent, 0u);
                EXPECT_EQ(sentCount(SetTSRECParam_ID) + sentCount(SetChannelRecord_ID) +
                              sentCount(SetRecordParameter_ID) + sentCount(SetCorvaneParam_ID),
                          0u);
            }
        }
    }
};

TEST_F(HostInputTest, EveryLengthAndCountIsCheckedBeforeAnythingIsReadStoredOrSent) {
    ASSERT_EQ(manager->SetTSRECParam(""), ERR_OK);
    const ChannelId waiting = addChannel();  // added, never started: settings are only stored
    const ChannelId running = addChannel();
    ASSERT_EQ(manager->StartChannel(&running), ERR_OK);
    const auto takenUpTo = [](uint64_t largest) {
        return [largest](uint64_t value) { return value <= largest; };
    };
    const auto ok = [](uint64_t) { return ERR_OK; };
    Journal journal(running);

    // Kept for the next start: the block travels in the work parameter block.
    const uint64_t storedLargest = storedRecordingRoom();
    ASSERT_EQ(storedLargest, objectnames::kWorkParamBlockSize - AccessorWorkParam::kFixedSize -
                                 AccessorWorkParam::kRecordFixedSize);
    std::vector<char> storedBlock(static_cast<size_t>(storedLargest), 'b');
    check({"SetChannelRecord(not started).dwParamLength", storedLargest, kUnsignedLongMax, ok,
           takenUpTo(storedLargest), [&](uint64_t value) {
               Outcome outcome;
               outcome.result = manager->SetChannelRecord(&waiting, 3, "", storedBlock.data(),
                                                          static_cast<unsigned long>(value));
               const Recording stored = recordOf(waiting);
               outcome.stored = stored.bRecord && stored.paramLength == value;
               if (stored.bRecord) {
                   EXPECT_EQ(manager->CancelChannelRecord(&waiting), ERR_OK);
               }
               return outcome;
           }});

    // The path shares the room with the block.
    const std::string pathOver(static_cast<size_t>(storedLargest) - 4 + 1, 'q');
    const std::string pathLargest = pathOver.substr(1);
    check({"SetChannelRecord(not started).pStoragePath length", pathLargest.size(), pathOver.size(),
           ok, takenUpTo(pathLargest.size()), [&](uint64_t value) {
               const std::string path = pathOver.substr(0, static_cast<size_t>(value));
               Outcome outcome;
               outcome.result = manager->SetChannelRecord(&waiting, 3, path.c_str(), "four", 4);
               outcome.stored = recordOf(waiting).bRecord;
               if (outcome.stored) {
                   EXPECT_EQ(manager->CancelChannelRecord(&waiting), ERR_OK);
               }
               return outcome;
           }});

    // Sent to the running accessor in one command, after the server address: neither goes out
    // when the block cannot.
    ASSERT_EQ(manager->SetTSRECParam("10.0.0.1:1"), ERR_OK);
    const uint64_t sentLargest = kCmdSendBufferSize - 28;
    std::vector<char> sentBlock(static_cast<size_t>(sentLargest), 's');
    check({"SetChannelRecord(running).dwParamLength", sentLargest, kUnsignedLongMax, ok,
           takenUpTo(sentLargest), [&](uint64_t value) {
               const size_t before = journal.count("recv 103 ") + journal.count("recv 105 ");
               Outcome outcome;
               outcome.result = manager->SetChannelRecord(&running, 3, "", sentBlock.data(),
                                                          static_cast<unsigned long>(value));
               outcome.sent = journal.count("recv 103 ") + journal.count("recv 105 ") - before;
               const Recording stored = recordOf(running);
               outcome.stored = stored.bRecord && stored.paramLength == value;
               if (stored.bRecord) {
                   EXPECT_EQ(manager->CancelChannelRecord(&running), ERR_OK);
               }
               return outcome;
           }});
    ASSERT_EQ(manager->SetTSRECParam(""), ERR_OK);

    // Never kept, only sent.
    const uint64_t parameterLargest = kCmdSendBufferSize - 12;
    std::vector<char> parameterBlock(static_cast<size_t>(parameterLargest), 'p');
    check({"SetRecordParameter.dwParaLength", parameterLargest, kUnsignedLongMax, ok,
           takenUpTo(parameterLargest), [&](uint64_t value) {
               const size_t before = journal.count("recv 106 ");
               Outcome outcome;
               outcome.result = manager->SetRecordParameter(&running, parameterBlock.data(),
                                                            static_cast<unsigned long>(value));
               outcome.sent = journal.count("recv 106 ") - before;
               outcome.stored = outcome.sent > 0;
               return outcome;
           }});

    // Slots of 1024 bytes; a negative count means no URL and reads none. The most slots a block
    // could list cannot go out in one datagram: taken and stored, the running accessor never
    // acknowledges them.
    const uint64_t slotsLargest = (objectnames::kWorkParamBlockSize - 44) / 4;
    std::vector<char> slots(static_cast<size_t>(slotsLargest * kUrlSlot), '\0');
    std::memcpy(slots.data(), "rtsp://edge", 12);
    int regional = 100;
    check({"SetCorvaneParam.IRSurlCount", slotsLargest, 0xFFFFFFFF,
           [&](uint64_t value) { return value == slotsLargest ? ERR_TIMEOUT : ERR_OK; },
           [&](uint64_t value) {
               const int count = static_cast<int>(static_cast<uint32_t>(value));
               return count < 0 || (count > 0 && value <= slotsLargest);
           },
           [&](uint64_t value) {
               const GlobalParams before = manager->globalParams();
               Outcome outcome;
               ++regional;
               outcome.result =
                   manager->SetCorvaneParam(regional, false, slots.data(),
                                            static_cast<int>(static_cast<uint32_t>(value)), 1, 2);
               const GlobalParams after = manager->globalParams();
               outcome.stored = after.m_regionalID == regional;
               if (!outcome.stored) {
                   EXPECT_EQ(after.m_IRSurls, before.m_IRSurls);
               }
               outcome.sent = sentCount(SetCorvaneParam_ID);
               return outcome;
           }});

    // Texts without a length: read no further than the largest any block could hold.
    check({"SetTSRECParam.pTRPAddr length", storedLargest, storedLargest + 1,
           [&](uint64_t value) { return value > kCmdSendBufferSize - 12 ? ERR_TIMEOUT : ERR_OK; },
           takenUpTo(storedLargest),
           [&](uint64_t value) {
               const std::string address(static_cast<size_t>(value), 'a');
               Outcome outcome;
               outcome.result = manager->SetTSRECParam(address.c_str());
               outcome.stored = manager->globalParams().m_TRPAddr == address;
               outcome.sent = sentCount(SetTSRECParam_ID);
               if (outcome.stored) {
                   EXPECT_EQ(manager->SetTSRECParam(""), ERR_OK);
               }
               return outcome;
           }});
    check({"InitCorvane.pIpAddress length", 15, 16, ok, takenUpTo(15), [&](uint64_t value) {
               const std::string address(static_cast<size_t>(value), '1');
               Outcome outcome;
               outcome.result = manager->InitCorvane(address.c_str(), port);
               outcome.stored = std::string(manager->moduleState().masterIP) == address;
               EXPECT_EQ(manager->InitCorvane("127.0.0.1", port), ERR_OK);
               return outcome;
           }});

    // No result here: a size below 1 writes nothing, and a size up to the buffer's writes the
    // text cut to it, zeros after it and the NUL in its last byte, nothing past.
    char full[64];
    manager->getErrorCodeExplain(ERR_BAD_PARAM, full, sizeof full);
    for (uint64_t value : valuesOf(sizeof full, 0xFFFFFFFF)) {
        SCOPED_TRACE("getErrorCodeExplain.bufferLen = " + std::to_string(value));
        const int bufferLen = static_cast<int>(static_cast<uint32_t>(value));
        if (bufferLen > static_cast<int>(sizeof full)) {
            continue;  // the size is the caller's word for its buffer
        }
        char expected[sizeof full];
        std::memset(expected, 0x5A, sizeof expected);
        if (bufferLen > 0) {
            std::memcpy(expected, full, static_cast<size_t>(bufferLen) - 1);
            expected[bufferLen - 1] = '\0';
        }
        char buffer[sizeof full];
        std::memset(buffer, 0x5A, sizeof buffer);
        manager->getErrorCodeExplain(ERR_BAD_PARAM, buffer, bufferLen);
        EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(expected, sizeof expected));
    }

    // Null pointers: refused before a lock is taken, nothing sent.
    log.clear();
    const size_t receivedBefore = journal.count("recv 103 ") + journal.count("recv 106 ");
    ChannelStatusInfo status;
    std::memset(&status, 0x5A, sizeof status);
    const std::vector<std::pair<const char*, std::function<int()>>> nulls = {
        {"InitCorvane", [&] { return manager->InitCorvane(nullptr, port); }},
        {"SetCorvaneParam", [&] { return manager->SetCorvaneParam(1, true, nullptr, 1, 2, 3); }},
        {"SetTSRECParam", [&] { return manager->SetTSRECParam(nullptr); }},
        {"AddChannel", [&] { return manager->AddChannel(nullptr, 1); }},
        {"RemoveChannel", [&] { return manager->RemoveChannel(nullptr); }},
        {"StartChannel", [&] { return manager->StartChannel(nullptr); }},
        {"StopChannel", [&] { return manager->StopChannel(nullptr); }},
        {"SetChannelLiveParam", [&] { return manager->SetChannelLiveParam(nullptr, 5); }},
        {"SetChannelRecord id",
         [&] { return manager->SetChannelRecord(nullptr, 1, "/r", "p", 1); }},
        {"SetChannelRecord path",
         [&] { return manager->SetChannelRecord(&running, 1, nullptr, "p", 1); }},
        {"SetChannelRecord block",
         [&] { return manager->SetChannelRecord(&running, 1, "/r", nullptr, 1); }},
        {"CancelChannelRecord", [&] { return manager->CancelChannelRecord(nullptr); }},
        {"SetRecordParameter id", [&] { return manager->SetRecordParameter(nullptr, "p", 1); }},
        {"SetRecordParameter block",
         [&] { return manager->SetRecordParameter(&running, nullptr, 1); }},
    };
    for (const auto& [name, call] : nulls) {
        EXPECT_EQ(call(), ERR_BAD_PARAM) << name;
    }
    manager->GetChannelStatus(nullptr, &status);
    manager->GetChannelStatus(&running, nullptr);
    manager->getErrorCodeExplain(ERR_BAD_PARAM, nullptr, 64);
    EXPECT_EQ(static_cast<unsigned char>(status.statusText[0]), 0x5A);
    EXPECT_FALSE(recordOf(running).bRecord);
    EXPECT_EQ(journal.count("recv 103 ") + journal.count("recv 106 "), receivedBefore);
    EXPECT_EQ(sentCount(SetChannelRecord_ID) + sentCount(SetRecordParameter_ID) +
                  sentCount(SetCorvaneParam_ID) + sentCount(SetTSRECParam_ID),
              0u);
}

}  // namespace
}  // namespace corvane::testing
