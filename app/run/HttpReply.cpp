/*
 * Builds plain-text replies and converts between time_t and the date text of HTTP headers.
 * Formatting goes through a UTC calendar breakdown. Parsing picks one of three layouts by length
 * and separators, then cuts fields at fixed offsets into a std::tm. A field that cannot be read is
 * stored as a negative number, so one range check before the conversion to time_t turns it into
 * nullopt. Nothing here keeps state between calls.
 */
#include "app/run/HttpReply.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace flowlens {

// For 404 and "no such page" the body is "404 Not Found: no such page" and a newline.
HttpReply HttpReply::text(int status, std::string_view sentence) {
    HttpReply response;
    response.status = status;
    response.body = std::to_string(status) + " " + httpReasonPhrase(status) + ": ";
    response.body += sentence;
    response.body += '\n';
    response.set("Content-Type", "text/plain; charset=utf-8");
    response.set("Cache-Control", "no-cache");
    return response;
}

// Returns string literals, so the pointer stays valid for the whole run. A status without a case
// still gets a usable phrase, never null.
const char* httpReasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 412:
        return "Precondition Failed";
    case 414:
        return "URI Too Long";
    case 416:
        return "Range Not Satisfiable";
    case 421:
        return "Misdirected Request";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Unknown";
    }
}

namespace {

// Written and read by hand: strftime and strptime follow the process's locale, and HTTP's names
// of days and months are English ones.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The number written by `count` digits at the start of `text`; -1 when they are not digits.
int digits(std::string_view text, std::size_t count) {
    // Checked first because the loop indexes without bounds checks. Signs and blanks fail too, so
    // a result of -1 cannot come from the text itself.
    if (text.size() < count) {
        return -1;
    }
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Zero-based as tm_mon needs, so "Nov" gives 10. The match is case-sensitive, and an unknown name
// gives -1.
int month(std::string_view name) {
    for (int i = 0; i < 12; ++i) {
        if (name == kMonths[i]) {
            return i;
        }
    }
    return -1;
}

// "HH:MM:SS" at the start of `text` into `utc`.
bool clock(std::string_view text, std::tm& utc) {
    // The length test comes first: it keeps the indexing and the substr calls below in range. Text
    // after the eighth character is ignored.
    if (text.size() < 8 || text[2] != ':' || text[5] != ':') {
        return false;
    }
    utc.tm_hour = digits(text, 2);
    utc.tm_min = digits(text.substr(3), 2);
    utc.tm_sec = digits(text.substr(6), 2);
    // Second 60 admits a leap second, which timegm carries into the next minute.
    return utc.tm_hour >= 0 && utc.tm_hour < 24 && utc.tm_min >= 0 && utc.tm_min < 60 &&
           utc.tm_sec >= 0 && utc.tm_sec <= 60;
}

// Catches the -1 of digits() and month(). An unreadable four-digit year arrives as -1 - 1900 =
// -1901, so it fails here as well, as do years before 1900. timegm reads the parts as UTC, where
// mktime would apply the local time zone.
std::optional<std::time_t> fromParts(std::tm& utc) {
    if (utc.tm_mday < 1 || utc.tm_mday > 31 || utc.tm_mon < 0 || utc.tm_year < 0) {
        return std::nullopt;
    }
    return timegm(&utc);
}

} // namespace

std::string httpDate(std::time_t time) {
    std::tm utc{};
    gmtime_r(&time, &utc);
    std::array<char, 40> text{};
    const int length =
        std::snprintf(text.data(), text.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                      kDays[utc.tm_wday % 7], utc.tm_mday, kMonths[utc.tm_mon % 12],
                      utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    // snprintf returns a negative number on failure, which becomes an empty string here instead of
    // a huge size.
    return std::string(text.data(), static_cast<std::size_t>(std::max(length, 0)));
}

std::optional<std::time_t> parseHttpDate(std::string_view text) {
    std::tm utc{};
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
    if (text.size() == 29 && text[3] == ',' && text[4] == ' ' && text[7] == ' ' &&
        text[11] == ' ' && text[16] == ' ' && text.substr(25) == " GMT") {
        // The weekday name is not compared with the date. In the example above, "06" starts at 5,
        // "Nov" at 8, "1994" at 12 and the time at 17.
        utc.tm_mday = digits(text.substr(5), 2);
        utc.tm_mon = month(text.substr(8, 3));
        utc.tm_year = digits(text.substr(12), 4) - 1900;
        return clock(text.substr(17), utc) ? fromParts(utc) : std::nullopt;
    }
    // The obsolete RFC 850 form: "Sunday, 06-Nov-94 08:49:37 GMT".
    const std::size_t comma = text.find(", ");
    // The weekday's length varies, so offsets count from the comma: 2 for ", ", 9 for the date, 1
    // blank, 8 for the time and 4 for " GMT" make 24.
    if (comma != std::string_view::npos && text.size() == comma + 24 &&
        text.substr(text.size() - 4) == " GMT") {
        const std::string_view rest = text.substr(comma + 2);
        if (rest[2] != '-' || rest[6] != '-' || rest[9] != ' ') {
            return std::nullopt;
        }
        utc.tm_mday = digits(rest, 2);
        utc.tm_mon = month(rest.substr(3, 3));
        const int year = digits(rest.substr(7), 2);
        // Two-digit years: those that would lie far ahead are of the last century.
        utc.tm_year = year < 0 ? -1 : (year < 70 ? year + 100 : year);
        return clock(rest.substr(10), utc) ? fromParts(utc) : std::nullopt;
    }
    // asctime's form: "Sun Nov  6 08:49:37 1994".
    if (text.size() == 24 && text[3] == ' ' && text[7] == ' ' && text[10] == ' ' &&
        text[19] == ' ') {
        utc.tm_mon = month(text.substr(4, 3));
        // A day below 10 is padded with a blank, which digits() would refuse, so only the single
        // digit after it is read.
        utc.tm_mday = text[8] == ' ' ? digits(text.substr(9), 1) : digits(text.substr(8), 2);
        utc.tm_year = digits(text.substr(20), 4) - 1900;
        return clock(text.substr(11), utc) ? fromParts(utc) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace flowlens
