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
