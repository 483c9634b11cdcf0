#pragma once
// Regular expressions with named groups.
//
// The Regex service compiles patterns; a compiled RegexPattern finds the successive
// non-overlapping matches of a text from left to right. Semantics: case-sensitive, "." matches
// any byte except a line feed (a carriage return is matched), greedy quantifiers unless the
// pattern says otherwise; after an empty match the next search starts one byte further. Text and
// pattern are bytes: invalid UTF-8 in the text never makes a search fail.
//
// A search is bounded: a hostile text that would make the backtracking engine run for ever ends
// the search with an error ("regex match limit exceeded") instead.
//
// Ownership: a RegexMatch holds views into the searched text; the caller keeps that text alive
// and unchanged for as long as it uses the matches. A RegexPattern is owned by whoever compiled
// it and is independent of the Regex service that made it.
// Thread: a RegexPattern is immutable; findAll() may run on several threads at once. The Regex
// service may be used from any thread.
// Failure: results with an error text, never exceptions.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace flowlens {

class RegexMatch {
public:
    // `groupNames` is shared by every match of one pattern; `groups[i]` is the text of the group
    // named `(*groupNames)[i]`, or empty when that group took no part in the match.
    RegexMatch(std::string_view value, std::size_t position,
               std::shared_ptr<const std::vector<std::string>> groupNames,
               std::vector<std::optional<std::string_view>> groups)
        : m_value(value), m_position(position), m_groupNames(std::move(groupNames)),
          m_groups(std::move(groups)) {}

    // The whole matched text and its byte offset in the searched text.
    std::string_view value() const { return m_value; }
    std::size_t position() const { return m_position; }
    // The text of the named group; empty when the pattern has no such group or the group took no
    // part in this match.
    std::optional<std::string_view> group(std::string_view name) const {
        if (!m_groupNames) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < m_groupNames->size() && i < m_groups.size(); ++i) {
            if ((*m_groupNames)[i] == name) {
                return m_groups[i];
            }
        }
        return std::nullopt;
    }

private:
    std::string_view m_value;
    std::size_t m_position = 0;
    std::shared_ptr<const std::vector<std::string>> m_groupNames;
    std::vector<std::optional<std::string_view>> m_groups;
};

// The matches of one search. On an error, `matches` holds those found before it (findAll), or
// those of every line that did not fail (findAllByLine).
struct RegexSearch {
    std::vector<RegexMatch> matches;
    std::string error;
    // findAllByLine: the lines whose search failed and whose matches are therefore missing.
    std::size_t skippedLines = 0;
    bool ok() const { return error.empty(); }
};

class RegexPattern {
public:
    virtual ~RegexPattern() = default;
    // The pattern text as compiled.
    virtual const std::string& source() const = 0;
    // The names of the pattern's named groups, in the order of their numbers.
    virtual const std::vector<std::string>& groupNames() const = 0;
    virtual RegexSearch findAll(std::string_view text) const = 0;
    // The same matches for a pattern that cannot match a line feed, searched line by line, each
    // line with a bound of its own: a line that fails (match limit) is skipped and counted in
    // `skippedLines`, `error` tells the first failure, and the search goes on with the next
    // line. Positions are offsets in the whole text.
    virtual RegexSearch findAllByLine(std::string_view text) const = 0;
};

// `pattern` is set on success; otherwise `error` tells what is wrong and where.
struct RegexCompilation {
    std::unique_ptr<RegexPattern> pattern;
    std::string error;
    bool ok() const { return pattern != nullptr; }
};

class Regex {
public:
    virtual ~Regex() = default;
    virtual RegexCompilation compile(std::string_view pattern) const = 0;
};

} // namespace flowlens
