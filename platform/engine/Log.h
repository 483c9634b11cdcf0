#pragma once
// The debug log: one sink of single lines, plain or error, without levels, prefixes or time
// stamps. Error lines are reserved for the failed requests of a download into the local store;
// every other line is plain.
//
// Thread: frame thread only.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace flowlens {

enum class LogKind { Plain, Error };

// `text` made safe for a terminal and a log file: every control character that a terminal would
// act on — C0 controls but tab and line feed, a carriage return not followed by a line feed,
// DEL, the C1 controls U+0080 to U+009F — and every byte that is not part of valid UTF-8 is
// written as \xNN; all else is kept. Server texts (a description with escape sequences, a
// reason phrase, a bundle's names) therefore cannot retitle, recolour or rewrite the terminal.
std::string printableText(std::string_view text);

struct LogLine {
    LogKind kind;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

class Log {
public:
    using Sink = std::function<void(const LogLine&)>;

    void plain(std::string_view text) { write(LogKind::Plain, text); }
    void error(std::string_view text) { write(LogKind::Error, text); }
    // Writes one line; its text goes through printableText first, for the sink and the kept
    // lines alike.
    void write(LogKind kind, std::string_view text);

    // Every line is kept (tests read them back) and handed to the sink, if one is set.
    const std::vector<LogLine>& lines() const { return m_lines; }
    // The texts of all lines, plain and error, in order.
    std::vector<std::string> texts() const;
    void clear() { m_lines.clear(); }
    void setSink(Sink sink) { m_sink = std::move(sink); }
    // Keep lines in memory (on by default); the desktop run turns it off for long sessions.
    void setKeepLines(bool keep) { m_keep = keep; }

private:
    std::vector<LogLine> m_lines;
    Sink m_sink;
    bool m_keep = true;
};

} // namespace flowlens
