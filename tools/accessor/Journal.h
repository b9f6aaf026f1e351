// The accessor's journal for tests: one line per event, appended and flushed at once.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace corvane::accessor {

class Journal {
  public:
    // Opens <folder>/<channel text>.journal; bytes of the text other than letters, digits, '_'
    // and '-' are written as %XX in the file name. Without a folder the journal stays off.
    bool open(const std::string& folder, const std::string& channelText);
    bool enabled() const { return m_file != nullptr; }
    // Appends `line` and a newline. The line must hold no newline: peer texts go through safe().
    void write(const std::string& line);

    // Peer text shown safely: bytes outside '!'..'~', and '\', become \xNN, so a line stays one
    // line and splits on spaces.
    static std::string safe(const char* bytes, size_t length);
    static std::string safe(const std::string& text) { return safe(text.data(), text.size()); }

  private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> m_file;
};

}  // namespace corvane::accessor
