// The log file's text on POSIX: the library's GBK texts stored as UTF-8.
//
// The system's converter is asked once for each GBK byte and each pair of a lead byte (its row on
// first use), and every text is then converted through those tables: the same bytes as
// converting it through the system's converter, without its per-call cost on every line.
#include "LogFile.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace kvlog {

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// One character's stored bytes, CR and LF already turned into spaces.
struct StoredChar {
    uint8_t size;  // 0: not a character; kLeadByte: starts a pair
    char bytes[3];
};
constexpr uint8_t kLeadByte = 0xFF;

class GbkTables {
  public:
    GbkTables() = default;
    GbkTables(const GbkTables&) = delete;
    GbkTables& operator=(const GbkTables&) = delete;

    // False when the system has no such converter: texts are then stored as they are.
    bool usable() const { return m_converter != reinterpret_cast<iconv_t>(-1); }

    // Appends `size` bytes converted; false when memory for a table ran out (nothing appended).
    bool append(std::string& out, const char* text, size_t size) {
        if (!m_singlesMade) {
            makeSingles();
        }
        const auto* in = reinterpret_cast<const unsigned char*>(text);
        const size_t start = out.size();
        // GBK never grows more than 3/2 on the way to UTF-8; a replaced single byte grows to 3.
        out.resize(start + size * 3);
        char* to = &out[start];
        for (size_t i = 0; i < size;) {
            const StoredChar* found = &m_singles[in[i]];
            size_t used = 1;
            if (found->size == kLeadByte) {
                found = nullptr;
                if (i + 1 < size) {
                    const StoredChar* row = rowOf(in[i]);
                    if (!row) {
                        out.resize(start);
                        return false;
                    }
                    if (row[in[i + 1]].size != 0) {
                        found = &row[in[i + 1]];
                        used = 2;
                    }
                }
            } else if (found->size == 0) {
                found = nullptr;
            }
            // An invalid or cut sequence: one replacement character for its first byte.
            const char* bytes = found ? found->bytes : kReplacement;
            const size_t count = found ? found->size : 3;
            for (size_t k = 0; k < count; ++k) {
                to[k] = bytes[k];
            }
            to += count;
            i += used;
        }
        out.resize(static_cast<size_t>(to - out.data()));
        return true;
    }

    // How the system's converter takes the text, each invalid or cut sequence replaced.
    void appendThroughConverter(std::string& out, const char* text, size_t size) {
        ::iconv(m_converter, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(text);
        size_t inLeft = size;
        const size_t start = out.size();
        out.resize(start + inLeft * 3);
        char* outPtr = &out[start];
        size_t outLeft = inLeft * 3;
        while (inLeft > 0) {
            if (::iconv(m_converter, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) {
                break;
            }
            if (errno == E2BIG) {
                break;  // cannot happen with the room reserved above
            }
            outPtr = std::copy_n(kReplacement, 3, outPtr);
            outLeft -= 3;
            ++in;
            --inLeft;
            ::iconv(m_converter, nullptr, nullptr, nullptr, nullptr);
        }
        out.resize(static_cast<size_t>(outPtr - out.data()));
        flatten(out, start);
    }

    static void flatten(std::string& out, size_t from) {
        for (size_t i = from; i < out.size(); ++i) {
            if (out[i] == '\n' || out[i] == '\r') {
                out[i] = ' ';
            }
        }
    }

  private:
    enum class Outcome { Converted, Invalid, Incomplete };

    // The system converter's answer for exactly these bytes, taken whole or not at all.
    Outcome convert(const unsigned char* bytes, size_t size, StoredChar* stored) {
        ::iconv(m_converter, nullptr, nullptr, nullptr, nullptr);
        char in[2];
        std::memcpy(in, bytes, size);
        char* inPtr = in;
        size_t inLeft = size;
        char out[8];
        char* outPtr = out;
        size_t outLeft = sizeof out;
        const size_t result = ::iconv(m_converter, &inPtr, &inLeft, &outPtr, &outLeft);
        const size_t length = static_cast<size_t>(outPtr - out);
        if (result == static_cast<size_t>(-1)) {
            return errno == EINVAL && length == 0 ? Outcome::Incomplete : Outcome::Invalid;
        }
        if (inLeft != 0 || length == 0 || length > sizeof stored->bytes) {
            return Outcome::Invalid;
        }
        stored->size = static_cast<uint8_t>(length);
        for (size_t k = 0; k < length; ++k) {
            stored->bytes[k] = out[k] == '\n' || out[k] == '\r' ? ' ' : out[k];
        }
        return Outcome::Converted;
    }

    void makeSingles() {
        for (unsigned b = 0; b < 256; ++b) {
            const unsigned char byte = static_cast<unsigned char>(b);
            StoredChar stored{};
            const Outcome outcome = convert(&byte, 1, &stored);
            m_singles[b] = outcome == Outcome::Converted    ? stored
                           : outcome == Outcome::Incomplete ? StoredChar{kLeadByte, {}}
                                                            : StoredChar{};
        }
        m_singlesMade = true;
    }

    const StoredChar* rowOf(unsigned char lead) {
        if (StoredChar* row = m_rows[lead]) {
            return row;
        }
        auto* row = new (std::nothrow) StoredChar[256];
        if (!row) {
            return nullptr;
        }
        for (unsigned trail = 0; trail < 256; ++trail) {
            const unsigned char pair[2] = {lead, static_cast<unsigned char>(trail)};
            StoredChar stored{};
            row[trail] = convert(pair, 2, &stored) == Outcome::Converted ? stored : StoredChar{};
        }
        m_rows[lead] = row;
        return row;
    }

    iconv_t m_converter = ::iconv_open("UTF-8", "GBK");
    bool m_singlesMade = false;
    StoredChar m_singles[256] = {};
    StoredChar* m_rows[256] = {};  // kept until the process ends, as the converter is
};

}  // namespace

// Callers serialise: the tables are shared.
void appendFileText(std::string& out, const char* text, size_t size) {
    size_t firstHigh = 0;
    const size_t start = out.size();
    while (firstHigh < size && static_cast<unsigned char>(text[firstHigh]) < 0x80) {
        ++firstHigh;
    }
    out.append(text, firstHigh);
    GbkTables::flatten(out, start);
    if (firstHigh == size) {
        return;
    }
    // Nothing to destroy at exit: the rows and the converter stay until the process ends.
    static GbkTables tables;
    if (!tables.usable()) {
        const size_t rest = out.size();
        out.append(text + firstHigh, size - firstHigh);
        GbkTables::flatten(out, rest);
        return;
    }
    if (!tables.append(out, text + firstHigh, size - firstHigh)) {
        tables.appendThroughConverter(out, text + firstHigh, size - firstHigh);
    }
}

}  // namespace kvlog
