// UTF-8 to GBK through glibc's iconv.
#include "platform/TextCodec.h"

#include <iconv.h>

#include <cerrno>

namespace corvane::platform {

namespace {

class Converter {
  public:
    Converter() : m_cd(iconv_open("GBK", "UTF-8")) {}
    ~Converter() {
        if (valid()) {
            iconv_close(m_cd);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }

  private:
    iconv_t m_cd;
};

}  // namespace

bool gbkFromUtf8(const char* text, size_t length, std::string* out) {
    if (out == nullptr || (text == nullptr && length != 0)) {
        return false;
    }
    // A descriptor of its own per call: iconv keeps state, and callers may be on any thread.
    const Converter converter;
    if (!converter.valid()) {
        return false;
    }
    // GBK never takes more bytes than UTF-8 for a character it has.
    std::string converted(length, '\0');
    char* in = const_cast<char*>(text);
    size_t inLeft = length;
    char* to = converted.data();
    size_t toLeft = converted.size();
    if (length != 0 &&
        iconv(converter.get(), &in, &inLeft, &to, &toLeft) == static_cast<size_t>(-1)) {
        return false;  // EILSEQ, EINVAL (cut short), or E2BIG, which the size above rules out
    }
    if (iconv(converter.get(), nullptr, nullptr, &to, &toLeft) == static_cast<size_t>(-1)) {
        return false;
    }
    converted.resize(converted.size() - toLeft);
    out->swap(converted);
    return true;
}

}  // namespace corvane::platform
