#pragma once
// Readers of the request fields a file server answers by: Range, the entity-tag lists of
// If-Match / If-None-Match / If-Range, and Accept-Encoding. Each reads the field as HTTP
// defines it and treats a value it cannot read as if the field were not there, as servers do
// (a Range that cannot be read gets the whole file, not an error).
#include <cstdint>
#include <string>
#include <string_view>

namespace flowlens {

struct ByteRange {
    enum class Kind {
        Whole,         // no range asked for, one that cannot be read, or several ranges
        Part,          // bytes first..last (inclusive), inside the file
        Unsatisfiable, // a range that starts at or after the end of the file
    };
    Kind kind = Kind::Whole;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// The range `rangeField` asks for of a file of `size` bytes. One range is served
// ("bytes=0-99", "bytes=100-", "bytes=-100"); a request for several is answered with the whole
// file, which HTTP allows.
ByteRange parseByteRange(std::string_view rangeField, std::uint64_t size);

enum class TagComparison { Strong, Weak };

// Whether the list of entity tags `field` ("*" or "\"a\", W/\"b\"") holds `entityTag` (as the
// server writes it, quoted). A strong comparison never matches a weak tag.
bool entityTagListMatches(std::string_view field, std::string_view entityTag,
                          TagComparison comparison);

// The weight (0 to 1000) Accept-Encoding gives `coding` ("gzip", "br"), through its own entry
// or "*"; 0 when it is not accepted. An empty field accepts nothing but the identity.
int acceptedWeight(std::string_view acceptEncoding, std::string_view coding);

// Whether a comma-separated list field ("keep-alive, Close") holds `token`, in any case.
bool listHasToken(std::string_view list, std::string_view token);

// `text` without the blanks and tabs around it.
std::string_view trimBlanks(std::string_view text);
// ASCII letters compared without their case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
std::string lowerCase(std::string_view text);

} // namespace flowlens
