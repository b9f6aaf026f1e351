// Journal lines in a per-channel file.
#include "Journal.h"

#include "platform/Environment.h"

namespace corvane::accessor {

namespace {

// Maps a value 0 to 15 to its uppercase hex digit; both escapers index it with the high and low
// nibble of a byte.
const char kHex[] = "0123456789ABCDEF";

// Keeps letters, digits, '_' and '-' and writes every other byte as '%' and two hex digits, so
// "A1:b" becomes "A1%3Ab.journal"; a '/' or '.' in the channel text cannot leave the folder or
// change the suffix.
std::string fileNameOf(const std::string& channelText) {
    std::string name;
    for (const char c : channelText) {
        // Working on the unsigned byte keeps bytes above 0x7F at nibbles 8 to F instead of
        // shifting a negative char.
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '_' || byte == '-') {
            name.push_back(c);
        } else {
            name.push_back('%');
            name.push_back(kHex[byte >> 4]);
            name.push_back(kHex[byte & 15]);
        }
    }
    return name + ".journal";
}

}  // namespace

bool Journal::open(const std::string& folder, const std::string& channelText) {
    if (folder.empty()) {
        return false;
    }
    const char last = folder.back();
    // A separator is added only when the folder lacks one: "logs" gives "logs/<name>", "logs/"
    // stays "logs/<name>".
    const std::string separator = last == '/' || last == '\\' ? "" : "/";
    // When the open yields null, enabled() is false and every later write() is dropped.
    m_file.reset(platform::openAppendFile((folder + separator + fileNameOf(channelText)).c_str()));
    return enabled();
}

void Journal::write(const std::string& line) {
    // With no open file each write is a no-op, so callers may write without checking enabled().
    if (!m_file) {
        return;
    }
    std::fwrite(line.data(), 1, line.size(), m_file.get());
    std::fputc('\n', m_file.get());
    // Flushing per line puts each event in the file before the next step, even if the process then
    // ends abruptly.
    std::fflush(m_file.get());
}

std::string Journal::safe(const char* bytes, size_t length) {
    std::string shown;
    shown.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        // Space is escaped too (the test is > ' '), so "a b\" is written as "a\x20b\x5C" and a
        // line splits only between fields.
        if (byte > ' ' && byte < 0x7F && byte != '\\') {
            shown.push_back(static_cast<char>(byte));
        } else {
            shown += "\\x";
            shown.push_back(kHex[byte >> 4]);
            shown.push_back(kHex[byte & 15]);
        }
    }
    return shown;
}

}  // namespace corvane::accessor
