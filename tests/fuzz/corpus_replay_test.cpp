// Replays the committed fuzz corpus through the same checks the fuzz targets run.
#include <gtest/gtest.h>

#include "Log.h"
#include "tests/fuzz/AccessorKitCheck.h"
#include "tests/fuzz/CorpusFiles.h"
#include "tests/fuzz/DispatchCheck.h"
#include "tests/fuzz/MessageDecodeCheck.h"

namespace corvane {
namespace {

// Every target's corpus is datagram bytes, so every file goes through every layout's decoder.
TEST(FuzzCorpus, EveryFileDecodesConsistently) {
    const std::vector<fuzzing::CorpusFile> files = fuzzing::readCorpus();
    // A wrong path or an empty corpus would otherwise pass without checking anything.
    ASSERT_FALSE(files.empty()) << CORVANE_FUZZ_CORPUS_DIR;
    for (const fuzzing::CorpusFile& file : files) {
        EXPECT_EQ(fuzzing::checkMessageDecoding(file.bytes.data(), file.bytes.size()), "")
            << file.name;
    }
}

// An accessor meets every datagram and every block the master never sends.
TEST(FuzzCorpus, TheAccessorKitRefusesOrBoundsEveryFile) {
    const std::vector<fuzzing::CorpusFile> files = fuzzing::readCorpus();
    ASSERT_FALSE(files.empty()) << CORVANE_FUZZ_CORPUS_DIR;
    for (const fuzzing::CorpusFile& file : files) {
        EXPECT_EQ(fuzzing::checkAccessorKit(file.bytes.data(), file.bytes.size()), "") << file.name;
    }
}

TEST(FuzzCorpus, DispatchHandlesEveryDatagram) {
    const std::vector<fuzzing::CorpusFile> files = fuzzing::readCorpus("dealrecvedcmd");
    ASSERT_FALSE(files.empty()) << CORVANE_FUZZ_CORPUS_DIR;
    Log::open(false, nullptr, false);
    testing::FakeReceiveHandler handler;
    fuzzing::registerDispatchChannels(handler);
    UdpCommCtrl unbound(handler);
    std::memcpy(unbound.m_IP, "127.0.0.1", sizeof "127.0.0.1");
    for (const fuzzing::CorpusFile& file : files) {
        EXPECT_EQ(fuzzing::checkDispatch(unbound, handler, file.bytes.data(), file.bytes.size()),
                  "")
            << file.name;
    }
}

}  // namespace
}  // namespace corvane
