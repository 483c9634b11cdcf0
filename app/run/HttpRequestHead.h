#pragma once
// The head of an HTTP/1.x request as the server has read it: the request line and the header
// fields, checked for form by HttpHeadReader (tokens, no control characters, one Host).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flowlens {

struct HttpHeaderField {
    std::string name;  // lower case
    std::string value; // without the blanks around it
};

struct HttpRequestHead {
    std::string method;   // as sent ("GET", "HEAD", ...): methods are case-sensitive
    std::string target;   // as sent: "/path?query" or "http://host/path?query"
    int minorVersion = 1; // HTTP/1.<minorVersion>
    std::vector<HttpHeaderField> fields;

    // The value of the first field called `name` (lower case); nullopt when there is none.
    std::optional<std::string_view> field(std::string_view name) const {
        for (const HttpHeaderField& f : fields) {
            if (f.name == name) {
                return std::string_view(f.value);
            }
        }
        return std::nullopt;
    }

    // Every value of the fields called `name`, joined by ", ": a list-valued field may be sent
    // as several lines, which mean the same as one line holding them all.
    std::string fieldList(std::string_view name) const {
        std::string joined;
        for (const HttpHeaderField& f : fields) {
            if (f.name == name) {
                if (!joined.empty()) {
                    joined += ", ";
                }
                joined += f.value;
            }
        }
        return joined;
    }
};

} // namespace flowlens
