// The text of a log line's timestamp, "YYYY-MM-DD HH:MM:SS.mmm", from its calendar fields.
#pragma once

namespace kvlog {

inline void putDigits(char* out, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// Writes the 19 characters "YYYY-MM-DD HH:MM:SS".
inline void putDateTime(char* out, unsigned year, unsigned month, unsigned day, unsigned hour,
                        unsigned minute, unsigned second) {
    putDigits(out, year % 10000, 4);
    out[4] = '-';
    putDigits(out + 5, month, 2);
    out[7] = '-';
    putDigits(out + 8, day, 2);
    out[10] = ' ';
    putDigits(out + 11, hour, 2);
    out[13] = ':';
    putDigits(out + 14, minute, 2);
    out[16] = ':';
    putDigits(out + 17, second, 2);
}

// Writes the 4 characters ".mmm".
inline void putMilliseconds(char* out, unsigned milliseconds) {
    out[0] = '.';
    putDigits(out + 1, milliseconds, 3);
}

}  // namespace kvlog
