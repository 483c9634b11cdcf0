/*
 * Turns arbitrary bytes into log lines made of valid UTF-8 and printable escapes. printableText()
 * walks the input once, copies what passes, asks utf8Length() about each byte from 0x80 up and
 * sends rejects to escapeByte(). Log::write() applies it before anything else, so the sink and the
 * kept lines see the same text.
 */
#include "platform/engine/Log.h"

namespace flowlens {

namespace {

void escapeByte(std::string& out, unsigned char c) {
    static const char* hex = "0123456789ABCDEF";
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
}

// The length of the valid UTF-8 sequence at the start of `text`, 0 when it is not one (also for
// overlong forms, surrogates and code points beyond U+10FFFF).
std::size_t utf8Length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Byte 0 is read without a size check, so `text` must not be empty; the caller's loop
    // guarantees that.
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // Only the second byte's range depends on the lead: E0 80 80 fails because E0 needs at least
    // A0, and ED A0 80 fails because ED allows at most 9F.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

} // namespace

std::string printableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            const bool lineEnd = c == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
            if ((c < 0x20 && c != '\t' && c != '\n' && !lineEnd) || c == 0x7f) {
                escapeByte(out, c);
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        const std::size_t length = utf8Length(text.substr(i));
        // U+0080 to U+009F are C2 80 to C2 9F: controls, such as the one-byte CSI.
        const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (length == 0 || c1) {
            // A bad byte is escaped alone and the scan resumes right after it, so E2 41 gives \xE2
            // and then A. A C1 control loses both bytes: C2 9B gives \xC2\x9B.
            const std::size_t count = c1 ? 2 : 1;
            for (std::size_t k = 0; k < count; ++k) {
                escapeByte(out, static_cast<unsigned char>(text[i + k]));
            }
            i += count;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

void Log::write(LogKind kind, std::string_view text) {
    LogLine line{kind, printableText(text)};
    // The sink comes first because keeping the line moves its text away.
    if (m_sink) {
        m_sink(line);
    }
    if (m_keep) {
        m_lines.push_back(std::move(line));
    }
}

std::vector<std::string> Log::texts() const {
    std::vector<std::string> out;
    out.reserve(m_lines.size());
    for (const auto& line : m_lines) {
        out.push_back(line.text);
    }
    return out;
}

} // namespace flowlens
