// Reads the committed fuzz corpus for the replay tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace corvane::fuzzing {

struct CorpusFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Every file under the corpus folder, or under its sub-folder `target` when one is given.
inline std::vector<CorpusFile> readCorpus(const std::string& target = "") {
    namespace fs = std::filesystem;
    fs::path root(CORVANE_FUZZ_CORPUS_DIR);
    if (!target.empty()) {
        root /= target;
    }
    std::vector<CorpusFile> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_regular_file()) {
            continue;
        }
        std::ifstream in(it->path(), std::ios::binary);
        files.push_back(
            {it->path().string(), std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})});
    }
    return files;
}

}  // namespace corvane::fuzzing
