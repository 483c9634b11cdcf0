#include "platform/engine/Log.h"

namespace flowlens {

void Log::write(LogKind kind, std::string_view text) {
    LogLine line{kind, std::string(text)};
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
