// Deleting a channel's empty record files through the recording module.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "record/RecorderModule.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;

// Result codes the module returns for DelEmptyFile: a bad argument, a path refused as a storage
// folder, and a folder that cannot be listed.
constexpr int kBadParam = -1003;
constexpr int kPathRefused = -1004;
constexpr int kStorageUnreadable = -1005;

// A 4-character code, which ends early at a NUL, and a 32-bit number; together they give the file
// name prefix, e.g. "abcd" and 1 give "abcd1".
struct ChannelIdBytes {
    char code[4];
    int32_t number;
};

class DelEmptyFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // One engine seeded once, so each test gets its own folder under the temporary directory.
        static std::mt19937_64 random(std::random_device{}());
        m_root = fs::temp_directory_path() / ("delempty-" + std::to_string(random()));
        m_storage = m_root / "storage";
        fs::create_directories(m_storage);
        // Loaded from its default location; a failure stops the test before any call through the
        // module.
        ASSERT_TRUE(m_module.load());
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps TearDown from throwing if something cannot be removed.
        fs::remove_all(m_root, ignored);
    }

    static void makeFile(const fs::path& path, const std::string& content = std::string()) {
        // The temporary stream is closed at the end of the statement, so the file exists with its
        // content before DelEmptyFile runs.
        std::ofstream(path, std::ios::binary) << content;
    }
    // Only entries directly in the storage folder; nested ones are checked by path.
    std::set<std::string> storageNames() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_storage)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    // The third argument is 1, the same as m_id.number.
    int del(const std::string& path) { return m_module.DelEmptyFile(path.c_str(), &m_id, 1); }

    ChannelIdBytes m_id{{'a', 'b', 'c', 'd'}, 1};
    corvane::RecorderModule m_module;
    fs::path m_root;
    fs::path m_storage;
};

TEST_F(DelEmptyFileTest, DeletesOnlyTheChannelsEmptyFiles) {
    for (const char* name : {"abcd1_0001.ts", "abcd1.ts", "abcd1"}) {
        // The channel text followed by '_', by '.' or by nothing counts as the channel's.
        makeFile(m_storage / name);  // the channel's, empty: deleted
    }
    makeFile(m_storage / "abcd1_0002.ts", "data");  // the channel's, not empty
    makeFile(m_storage / "abcd12_0001.ts");         // channel abcd12
    makeFile(m_storage / "abcd-1_0001.ts");         // channel abcd-1
    makeFile(m_storage / "xyz1_0001.ts");           // another code
    makeFile(m_storage / "Xabcd1.ts");              // the text not at the start
    fs::create_directories(m_storage / "abcd1_folder");
    makeFile(m_storage / "abcd1_folder" / "abcd1_0003.ts");  // not directly in the folder

    // The result is the count of files deleted: the three empty ones of channel abcd1.
    EXPECT_EQ(del(m_storage.string()), 3);
    EXPECT_EQ(storageNames(),
              (std::set<std::string>{"abcd1_0002.ts", "abcd12_0001.ts", "abcd-1_0001.ts",
                                     "xyz1_0001.ts", "Xabcd1.ts", "abcd1_folder"}));
    EXPECT_TRUE(fs::exists(m_storage / "abcd1_folder" / "abcd1_0003.ts"));
    // A trailing slash is accepted, and a second pass finds nothing.
    EXPECT_EQ(del(m_storage.string() + "/"), 0) << "nothing left to delete";
}

TEST_F(DelEmptyFileTest, ShortCodesAndNegativeNumbersNameTheChannel) {
    // The code ends at the NUL, so 'z' is ignored and the channel text is "ab-7"; "ab-70" and
    // "abz-7" are other channels.
    ChannelIdBytes shortCode{{'a', 'b', '\0', 'z'}, -7};
    makeFile(m_storage / "ab-7_0001.ts");
    makeFile(m_storage / "ab-70_0001.ts");
    makeFile(m_storage / "abz-7_0001.ts");
    EXPECT_EQ(m_module.DelEmptyFile(m_storage.string().c_str(), &shortCode, -7), 1);
    EXPECT_EQ(storageNames(), (std::set<std::string>{"ab-70_0001.ts", "abz-7_0001.ts"}));
}

TEST_F(DelEmptyFileTest, RefusesBadAndEscapingPaths) {
    makeFile(m_root / "abcd1_outside.ts");
    std::string storage = m_storage.string();
    struct Case {
        std::string path;
        int result;
    };
    const Case cases[] = {
        {"", kBadParam},
        {storage + "/../", kPathRefused},
        {storage + "/..", kPathRefused},
        {storage + "/../storage", kPathRefused},
        {"..", kPathRefused},
        {storage + "/missing", kStorageUnreadable},
        {(m_root / "abcd1_outside.ts").string(), kStorageUnreadable},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(del(c.path), c.result) << c.path;
    }
    EXPECT_EQ(m_module.DelEmptyFile(nullptr, &m_id, 1), kBadParam);
    EXPECT_EQ(m_module.DelEmptyFile(storage.c_str(), nullptr, 1), kBadParam);
    // No case touched the empty, matching file one level above the storage folder.
    EXPECT_TRUE(fs::exists(m_root / "abcd1_outside.ts"));
}

TEST_F(DelEmptyFileTest, NeverFollowsSymbolicLinks) {
#if defined(_WIN32)
    GTEST_SKIP() << "symbolic links need privileges on Windows";
#else
    fs::path elsewhere = m_root / "elsewhere";
    fs::create_directories(elsewhere);
    makeFile(elsewhere / "abcd1_0001.ts");
    // A storage folder that is a link to another folder is refused, with or without a slash.
    fs::create_directory_symlink(elsewhere, m_root / "linked");
    EXPECT_EQ(del((m_root / "linked").string()), kPathRefused);
    EXPECT_EQ(del((m_root / "linked").string() + "/"), kPathRefused);
    // A link inside the folder is neither followed nor removed.
    fs::create_symlink(elsewhere / "abcd1_0001.ts", m_storage / "abcd1_link.ts");
    fs::create_directory_symlink(elsewhere, m_storage / "abcd1_dirlink");
    // Neither the file link nor the folder link counts, though both names match the channel and
    // the linked file is empty.
    EXPECT_EQ(del(m_storage.string()), 0);
    EXPECT_TRUE(fs::exists(elsewhere / "abcd1_0001.ts"));
    EXPECT_TRUE(fs::is_symlink(m_storage / "abcd1_link.ts"));
    EXPECT_TRUE(fs::is_symlink(m_storage / "abcd1_dirlink"));
#endif
}

// A file still open for writing may be about to get its content, empty as it looks, and its
// writer shares deletion as a log writer would. POSIX has no way to tell.
TEST_F(DelEmptyFileTest, LeavesAFileStillOpenForWriting) {
#if defined(_WIN32)
    const fs::path path = m_storage / "abcd1_0001.ts";
    // Write sharing and delete sharing together, so the open handle alone does not stop a delete.
    HANDLE writer = ::CreateFileA(path.string().c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    makeFile(m_storage / "abcd1_0002.ts");
    // Only the closed file goes; the open one stays until its handle is closed.
    EXPECT_EQ(del(m_storage.string()), 1);
    EXPECT_EQ(storageNames(), std::set<std::string>{"abcd1_0001.ts"});
    ::CloseHandle(writer);
    EXPECT_EQ(del(m_storage.string()), 1);
    EXPECT_TRUE(storageNames().empty());
#else
    GTEST_SKIP() << "POSIX cannot tell whether a file is open elsewhere";
#endif
}

}  // namespace
