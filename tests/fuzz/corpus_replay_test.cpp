// Replays the committed fuzz corpus through the same decode checks the fuzz target runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/fuzz/MessageDecodeCheck.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Every target's corpus is message bytes, so every file goes through every layout's decoder.
TEST(FuzzCorpus, EveryFileDecodesConsistently) {
    const fs::path root(CORVANE_FUZZ_CORPUS_DIR);
    ASSERT_TRUE(fs::is_directory(root)) << root.string();
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        ++files;
        const std::vector<uint8_t> bytes = readFile(entry.path());
        EXPECT_EQ(fuzzing::checkMessageDecoding(bytes.data(), bytes.size()), "")
            << entry.path().string();
    }
    // A wrong path or an empty corpus would otherwise pass without checking anything.
    EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace corvane
