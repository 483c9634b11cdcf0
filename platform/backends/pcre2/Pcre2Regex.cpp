#include "platform/backends/pcre2/Pcre2Regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>

namespace flowlens {

namespace {

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct CompileContextDeleter {
    void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};
struct MatchContextDeleter {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct JitStackDeleter {
    void operator()(pcre2_jit_stack* stack) const { pcre2_jit_stack_free(stack); }
};

using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;

std::string errorMessage(int code) {
    std::array<PCRE2_UCHAR, 256> buffer{};
    int length = pcre2_get_error_message(code, buffer.data(), buffer.size());
    if (length < 0) {
        return "PCRE2 error " + std::to_string(code);
    }
    return std::string(reinterpret_cast<const char*>(buffer.data()),
                       static_cast<std::size_t>(length));
}

std::string searchError(int code, std::size_t offset) {
    std::string what;
    switch (code) {
    case PCRE2_ERROR_MATCHLIMIT:
        what = "regex match limit exceeded";
        break;
    case PCRE2_ERROR_DEPTHLIMIT:
        what = "regex depth limit exceeded";
        break;
    case PCRE2_ERROR_HEAPLIMIT:
        what = "regex heap limit exceeded";
        break;
    case PCRE2_ERROR_JIT_STACKLIMIT:
        what = "regex JIT stack limit exceeded";
        break;
    case PCRE2_ERROR_NOMEMORY:
        what = "regex search ran out of memory";
        break;
    default:
        what = "regex search failed: " + errorMessage(code);
        break;
    }
    return what + " (searching from byte " + std::to_string(offset) + " of the text)";
}

class Pcre2Pattern final : public RegexPattern {
public:
    Pcre2Pattern(std::string source, CodePtr code, bool jitCompiled, Pcre2Limits limits)
        : m_source(std::move(source)), m_code(std::move(code)), m_limits(limits),
          m_jitCompiled(jitCompiled) {
        readNameTable();
    }

    const std::string& source() const override { return m_source; }
    const std::vector<std::string>& groupNames() const override { return *m_groupNames; }

    RegexSearch findAll(std::string_view text) const override {
        RegexSearch search;
        if (auto session = startSession(search)) {
            if (!searchRange(*session, text, 0, text.size(), search)) {
                return search;
            }
        }
        return search;
    }

    RegexSearch findAllByLine(std::string_view text) const override {
        RegexSearch search;
        auto session = startSession(search);
        if (!session) {
            return search;
        }
        std::size_t lineStart = 0;
        while (lineStart <= text.size()) {
            std::size_t lineEnd = text.find('\n', lineStart);
            if (lineEnd == std::string_view::npos) {
                lineEnd = text.size();
            }
            RegexSearch line;
            if (!searchRange(*session, text, lineStart, lineEnd, line)) {
                // The matches this line gave before it failed are dropped with it.
                ++search.skippedLines;
                if (search.error.empty()) {
                    search.error = line.error;
                }
            } else {
                std::move(line.matches.begin(), line.matches.end(),
                          std::back_inserter(search.matches));
            }
            lineStart = lineEnd + 1;
        }
        return search;
    }

private:
    struct Session {
        std::unique_ptr<pcre2_match_data, MatchDataDeleter> data;
        std::unique_ptr<pcre2_match_context, MatchContextDeleter> context;
        std::unique_ptr<pcre2_jit_stack, JitStackDeleter> jitStack;
    };

    // The match data and bounded context of one search; nullopt (with the error set) when there
    // is no memory for them.
    std::optional<Session> startSession(RegexSearch& search) const {
        Session session;
        session.data.reset(pcre2_match_data_create_from_pattern(m_code.get(), nullptr));
        session.context.reset(pcre2_match_context_create(nullptr));
        if (!session.data || !session.context) {
            search.error = "regex search ran out of memory";
            return std::nullopt;
        }
        pcre2_set_match_limit(session.context.get(), m_limits.matchLimit);
        pcre2_set_depth_limit(session.context.get(), m_limits.depthLimit);
        pcre2_set_heap_limit(session.context.get(), m_limits.heapLimitKiB);
        if (m_jitCompiled) {
            std::size_t startSize = std::min(std::size_t{32} * 1024, m_limits.jitStackBytes);
            session.jitStack.reset(
                pcre2_jit_stack_create(startSize, m_limits.jitStackBytes, nullptr));
            if (session.jitStack) {
                pcre2_jit_stack_assign(session.context.get(), nullptr, session.jitStack.get());
            }
        }
        return session;
    }

    // The matches in text[from, to), appended to `search`; false (with the error set) when the
    // search failed. The subject ends at `to`, so nothing beyond it is looked at.
    bool searchRange(Session& session, std::string_view text, std::size_t from, std::size_t to,
                     RegexSearch& search) const {
        auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
        const PCRE2_SIZE length = to;
        PCRE2_SIZE start = from;
        while (start <= length) {
            int rc = pcre2_match(m_code.get(), subject, length, start, 0, session.data.get(),
                                 session.context.get());
            if (rc == PCRE2_ERROR_NOMATCH) {
                break;
            }
            if (rc < 0) {
                search.error = searchError(rc, start);
                return false;
            }
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(session.data.get());
            PCRE2_SIZE begin = ovector[0];
            PCRE2_SIZE end = ovector[1];
            // \K inside a lookahead can report an end before the start; such a match has no text
            // of its own and is taken as empty at its end.
            if (end < begin) {
                begin = end;
            }
            std::vector<std::optional<std::string_view>> groups;
            groups.reserve(m_groupNumbers.size());
            for (std::uint32_t number : m_groupNumbers) {
                PCRE2_SIZE groupBegin = ovector[2 * std::size_t{number}];
                PCRE2_SIZE groupEnd = ovector[2 * std::size_t{number} + 1];
                if (number < static_cast<std::uint32_t>(rc) && groupBegin != PCRE2_UNSET &&
                    groupEnd >= groupBegin) {
                    groups.emplace_back(text.substr(groupBegin, groupEnd - groupBegin));
                } else {
                    groups.emplace_back(std::nullopt);
                }
            }
            search.matches.emplace_back(text.substr(begin, end - begin), begin, m_groupNames,
                                        std::move(groups));
            // The standard global loop: an empty match moves the next search one byte on, so
            // that it cannot find the same empty match again.
            start = std::max(end == begin ? end + 1 : end, start + 1);
        }
        return true;
    }

    void readNameTable() {
        std::uint32_t count = 0;
        std::uint32_t entrySize = 0;
        PCRE2_SPTR table = nullptr;
        pcre2_pattern_info(m_code.get(), PCRE2_INFO_NAMECOUNT, &count);
        pcre2_pattern_info(m_code.get(), PCRE2_INFO_NAMEENTRYSIZE, &entrySize);
        pcre2_pattern_info(m_code.get(), PCRE2_INFO_NAMETABLE, &table);
        // Each entry is the group number in two bytes, most significant first, then the name
        // ending in a zero byte; the table is sorted by name.
        std::vector<std::pair<std::uint32_t, std::string>> entries;
        for (std::uint32_t i = 0; i < count; ++i) {
            PCRE2_SPTR entry = table + static_cast<std::size_t>(i) * entrySize;
            std::uint32_t number = (static_cast<std::uint32_t>(entry[0]) << 8) | entry[1];
            entries.emplace_back(number, reinterpret_cast<const char*>(entry + 2));
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        auto names = std::make_shared<std::vector<std::string>>();
        for (auto& [number, name] : entries) {
            m_groupNumbers.push_back(number);
            names->push_back(std::move(name));
        }
        m_groupNames = std::move(names);
    }

    std::string m_source;
    CodePtr m_code;
    Pcre2Limits m_limits;
    bool m_jitCompiled = false;
    std::shared_ptr<const std::vector<std::string>> m_groupNames;
    std::vector<std::uint32_t> m_groupNumbers;
};

} // namespace

RegexCompilation Pcre2Regex::compile(std::string_view pattern) const {
    RegexCompilation result;
    std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(
        pcre2_compile_context_create(nullptr));
    if (!context) {
        result.error = "Out of memory compiling a regular expression";
        return result;
    }
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    // The text is searched as bytes; a pattern must not be able to switch to UTF, where invalid
    // UTF-8 in a page would fail the whole search.
    const std::uint32_t options = PCRE2_NEVER_UTF | PCRE2_NEVER_UCP;
    CodePtr code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                               options, &errorCode, &errorOffset, context.get()));
    if (!code) {
        result.error = "Bad regular expression \"" + std::string(pattern) + "\" at offset " +
                       std::to_string(errorOffset) + ": " + errorMessage(errorCode);
        return result;
    }
    // Without the JIT (an unsupported machine, or a pattern it cannot take) the interpreter runs
    // the same pattern with the same results, only slower.
    bool jit = pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE) == 0;
    result.pattern =
        std::make_unique<Pcre2Pattern>(std::string(pattern), std::move(code), jit, m_limits);
    return result;
}

} // namespace flowlens
