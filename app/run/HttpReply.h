#pragma once
// What the server sends for one request: a status, header fields, and a body made of bytes in
// memory followed by a part of an open file. The file part is streamed from the file by the
// server (never read whole into memory), so a response of any size costs the same.
//
// HttpServer adds the fields of the connection itself: Date, Server, Content-Length (the body's
// length, also for HEAD; none for 304) and Connection.
#include "app/run/UniqueFd.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace flowlens {

struct HttpReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string body; // sent first
    UniqueFd file;    // then fileLength bytes of this file from fileOffset, if open
    std::uint64_t fileOffset = 0;
    std::uint64_t fileLength = 0;

    std::uint64_t contentLength() const { return body.size() + (file ? fileLength : 0); }
    void set(std::string name, std::string value) {
        fields.emplace_back(std::move(name), std::move(value));
    }
    // A short answer without a file: the status and a line of text saying why.
    static HttpReply text(int status, std::string_view sentence);
};

// "Not Found" for 404 and the other reason phrases of the statuses the server sends.
const char* httpReasonPhrase(int status);

// A time as HTTP writes it ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string httpDate(std::time_t time);
// A time in any of the three forms HTTP dates come in; nullopt for anything else.
std::optional<std::time_t> parseHttpDate(std::string_view text);

} // namespace flowlens
