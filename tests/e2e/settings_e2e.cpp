// Settings the host was told were accepted never keep a channel from starting: each URL is stored
// once, and a setter whose value would make some channel's work parameter block too large is
// refused with nothing stored. The manager lives as long as the program and stored URLs never go
// away, so each test measures the room that is left, and the test that fills the block runs last.
#include "e2e/E2eSupport.h"

#include <cstring>
#include <string>
#include <vector>

#include "protocol/AccessorWorkParam.h"

namespace corvane::testing {
namespace {

constexpr size_t kSlot = 1024;
constexpr uint64_t kBlockSize = objectnames::kWorkParamBlockSize;

// The URLs in the caller's 1024-byte slots.
std::vector<char> slotsOf(const std::vector<std::string>& urls) {
    std::vector<char> slots(urls.size() * kSlot, '\0');
    for (size_t i = 0; i < urls.size(); ++i) {
        std::memcpy(slots.data() + i * kSlot, urls[i].data(), urls[i].size());
    }
    return slots;
}

// A URL of `length` characters of its own, by `tag` and by the run.
std::string urlOf(const std::string& tag, size_t length = 80) {
    char prefix[96];
    std::snprintf(prefix, sizeof prefix, "rtsp://settings.invalid/%016llx/%s/",
                  static_cast<unsigned long long>(runToken()), tag.c_str());
    std::string url = prefix;
    url.resize(length, 'u');
    return url;
}

bool sameGlobals(const GlobalParams& a, const GlobalParams& b) {
    return a.m_TRPAddr == b.m_TRPAddr && a.m_regionalID == b.m_regionalID &&
           a.m_isParseKeyFrame == b.m_isParseKeyFrame && a.m_IRSurls == b.m_IRSurls &&
           a.m_maxBandPower == b.m_maxBandPower &&
           a.m_waitTimeForDisorder == b.m_waitTimeForDisorder;
}

class SettingsTest : public ModuleTest {
  protected:
    int setUrls(const std::vector<std::string>& urls, int regionalID = 5) {
        const std::vector<char> slots = slotsOf(urls);
        return manager->SetCorvaneParam(regionalID, false, slots.data(),
                                        static_cast<int>(urls.size()), 2000, 300);
    }

    std::vector<std::string> stored() { return manager->globalParams().m_IRSurls; }

    // Bytes the block of a channel without recording settings has left.
    uint64_t room() {
        AccessorWorkParam bare;
        bare.IRSurls = stored();
        return kBlockSize - bare.serializedSize();
    }

    // New URLs whose entries in the block (4 bytes and the text) take exactly `bytes`, at least
    // kShortest. Each text is 64 to 1023 characters, so its run and tag keep it apart.
    static constexpr uint64_t kShortest = 4 + 64;
    static std::vector<std::string> urlsTaking(uint64_t bytes, const std::string& tag) {
        std::vector<std::string> urls;
        while (bytes > 0) {
            uint64_t entry = 1004;
            if (bytes <= 4 + 1023) {
                entry = bytes;
            } else if (bytes - entry < kShortest) {
                entry = bytes / 2;
            }
            urls.push_back(
                urlOf(tag + std::to_string(urls.size()), static_cast<size_t>(entry - 4)));
            bytes -= entry;
        }
        return urls;
    }

    int setRecord(const ChannelId& id, const std::string& path, size_t blockLength) {
        const std::string block(blockLength, '\x42');
        return manager->SetChannelRecord(&id, 9, path.c_str(), block.data(),
                                         static_cast<uint32_t>(block.size()));
    }

    bool records(const ChannelId& id) {
        return withRecord(id, [](const ChannelInfo* channel) { return channel->m_bRecord; });
    }

    // The accessor's last reading of its block says so, as whole words.
    static bool blockSays(const ChannelId& id, const std::string& words) {
        const std::vector<std::string> read = Journal(id).linesStartingWith("block ");
        return !read.empty() && (read.back() + " ").find(" " + words + " ") != std::string::npos;
    }

    void startAndCheck(const ChannelId& id) {
        ASSERT_EQ(manager->StartChannel(&id), ERR_OK);
        EXPECT_TRUE(accessorRuns(id));
        EXPECT_TRUE(blockSays(id, "urls=" + std::to_string(stored().size())));
    }
};

TEST_F(SettingsTest, EachUrlIsStoredOnceInOrderOfFirstAppearance) {
    const std::string a = urlOf("a"), b = urlOf("b"), c = urlOf("c"), d = urlOf("d");
    const struct {
        std::vector<std::string> call;
        std::vector<std::string> appended;
    } cases[] = {
        {{a, b, a, c, b}, {a, b, c}},
        {{c, d, a}, {d}},
        {{d, d, d}, {}},
    };
    for (const auto& step : cases) {
        std::vector<std::string> expected = stored();
        expected.insert(expected.end(), step.appended.begin(), step.appended.end());
        ASSERT_EQ(setUrls(step.call), ERR_OK);
        EXPECT_EQ(stored(), expected);
    }
}

TEST_F(SettingsTest, TheSameUrlsSentAgainAndAgainStillLetAChannelStart) {
    std::vector<std::string> urls;
    for (int i = 0; i < 10; ++i) {
        urls.push_back(urlOf("again" + std::to_string(i), 1000));
    }
    const size_t before = stored().size();
    for (int call = 0; call < 300; ++call) {
        ASSERT_EQ(setUrls(urls), ERR_OK) << call;
    }
    EXPECT_EQ(stored().size(), before + urls.size());
    const ChannelId id = addChannel();
    startAndCheck(id);
    EXPECT_EQ(manager->RemoveChannel(&id), ERR_OK);
}

TEST_F(SettingsTest, UrlsThatCannotFitAreRefusedWithNothingStored) {
    constexpr uint64_t kLeftAfter = 3000;
    const uint64_t left = room();
    ASSERT_GT(left, kLeftAfter + kShortest);
    const GlobalParams before = manager->globalParams();
    EXPECT_EQ(setUrls(urlsTaking(left + 1, "over"), 77), ERR_BAD_PARAM);
    EXPECT_TRUE(sameGlobals(manager->globalParams(), before));

    // Stored ones add nothing, new ones count once however often they come: these fit.
    std::vector<std::string> fitting = urlsTaking(left - kLeftAfter, "fits");
    std::vector<std::string> expected = before.m_IRSurls;
    expected.insert(expected.end(), fitting.begin(), fitting.end());
    fitting.push_back(fitting.front());
    fitting.insert(fitting.begin(), before.m_IRSurls.front());
    EXPECT_EQ(setUrls(fitting), ERR_OK);
    EXPECT_EQ(stored(), expected);
    EXPECT_EQ(room(), kLeftAfter);

    const ChannelId id = addChannel();
    startAndCheck(id);
    EXPECT_EQ(manager->RemoveChannel(&id), ERR_OK);
}

// One channel records with a block that leaves its work parameters exactly full: whatever would
// add a byte to it is refused, and it still starts.
TEST_F(SettingsTest, RecordingSettingsThatWouldOverflowAChannelAreRefused) {
    ASSERT_EQ(manager->SetTSRECParam(""), ERR_OK);
    const ChannelId full = addChannel();
    const ChannelId other = addChannel();
    const std::string path = "/records/settings";
    const uint64_t recordFixed = AccessorWorkParam::kRecordFixedSize + path.size();
    const size_t exact = static_cast<size_t>(room() - recordFixed);

    EXPECT_EQ(setRecord(full, path, exact + 1), ERR_BAD_PARAM);
    EXPECT_FALSE(records(full));
    ASSERT_EQ(setRecord(full, path, exact), ERR_OK);
    EXPECT_TRUE(records(full));

    const GlobalParams before = manager->globalParams();
    EXPECT_EQ(manager->SetTSRECParam("x"), ERR_BAD_PARAM);
    EXPECT_EQ(setUrls({urlOf("one-more", 70)}, 78), ERR_BAD_PARAM);
    EXPECT_TRUE(sameGlobals(manager->globalParams(), before));
    // Another channel's settings do not count against this one.
    EXPECT_EQ(setRecord(other, "/records/other", 64), ERR_OK);

    startAndCheck(full);
    EXPECT_TRUE(blockSays(full, "paramLength=" + std::to_string(exact)));
    EXPECT_EQ(manager->RemoveChannel(&full), ERR_OK);
    EXPECT_EQ(manager->RemoveChannel(&other), ERR_OK);
    // With the full channel gone the address fits again.
    EXPECT_EQ(manager->SetTSRECParam("x"), ERR_OK);
    EXPECT_EQ(manager->SetTSRECParam(""), ERR_OK);
}

// Last: it leaves no room for another URL in this program.
TEST_F(SettingsTest, ABlockFilledToTheByteStillStarts) {
    ASSERT_EQ(setUrls(urlsTaking(room(), "fill")), ERR_OK);
    EXPECT_EQ(room(), 0u);
    const GlobalParams before = manager->globalParams();
    EXPECT_EQ(setUrls({urlOf("no-room", 70)}), ERR_BAD_PARAM);
    EXPECT_TRUE(sameGlobals(manager->globalParams(), before));
    // URLs already stored still go through: nothing is added.
    EXPECT_EQ(setUrls({before.m_IRSurls.back(), before.m_IRSurls.front()}), ERR_OK);
    EXPECT_EQ(stored(), before.m_IRSurls);

    const ChannelId id = addChannel();
    EXPECT_EQ(setRecord(id, "", 0), ERR_BAD_PARAM);
    EXPECT_FALSE(records(id));
    startAndCheck(id);
    EXPECT_EQ(manager->RemoveChannel(&id), ERR_OK);
}

}  // namespace
}  // namespace corvane::testing
