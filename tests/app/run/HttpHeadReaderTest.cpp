#include "app/run/HttpHeadReader.h"

#include <gtest/gtest.h>

#include <string>

namespace flowlens {
namespace {

using State = HttpHeadScan::State;

TEST(HttpHeadReader, ReadsAHeadArrivingInPiecesAndLeavesTheNextRequest) {
    const std::string bytes = "\r\nGET /3d-tests/a.glb?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
                              "Accept-Encoding: gzip\r\naccept-encoding:  br \r\n\r\nGET /next";
    HttpHeadReader reader;
    std::string buffered;
    HttpHeadScan scan;
    for (char c : bytes) {
        buffered += c;
        scan = reader.scan(buffered);
        if (scan.state != State::NeedMore) {
            break;
        }
    }
    ASSERT_EQ(scan.state, State::Complete);
    EXPECT_EQ(scan.consumed, bytes.size() - std::string("GET /next").size());
    EXPECT_EQ(scan.head.method, "GET");
    EXPECT_EQ(scan.head.target, "/3d-tests/a.glb?x=1");
    EXPECT_EQ(scan.head.minorVersion, 1);
    EXPECT_EQ(scan.head.field("host").value_or(""), "127.0.0.1:8080");
    EXPECT_EQ(scan.head.fieldList("accept-encoding"), "gzip, br");
    EXPECT_FALSE(scan.head.field("range"));
}

TEST(HttpHeadReader, AcceptsBareLineFeedsAndHttp10WithoutHost) {
    HttpHeadReader reader;
    const HttpHeadScan scan = reader.scan("HEAD / HTTP/1.0\nRange: bytes=0-1\n\n");
    ASSERT_EQ(scan.state, State::Complete);
    EXPECT_EQ(scan.head.minorVersion, 0);
    EXPECT_EQ(scan.head.field("range").value_or(""), "bytes=0-1");
}

TEST(HttpHeadReader, RefusesMalformedHeads) {
    struct Case {
        const char* head;
        int status;
    };
    const Case cases[] = {
        {"GET /\r\n\r\n", 400},
        {"GET  / HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET / HTTP/1.1 extra\r\nHost: a\r\n\r\n", 400},
        {"G(T / HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET /a\x01 HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET /\xc3\xa4 HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET / HTTX/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505},
        {"GET / HTTP/1.1\r\n\r\n", 400},                       // HTTP/1.1 without Host
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400}, // two hosts
        {"GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nNo colon\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nBad name: x\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nX: a\rb\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        HttpHeadReader reader;
        const HttpHeadScan scan = reader.scan(c.head);
        EXPECT_EQ(scan.state, State::Refused) << c.head;
        EXPECT_EQ(scan.status, c.status) << c.head;
        EXPECT_FALSE(scan.reason.empty());
    }
}

// A client that never ends its head is refused as soon as it passes a limit, however slowly
// it sends: the reader never holds more than the limits allow.
TEST(HttpHeadReader, RefusesAHeadOverItsLimitsBeforeItEnds) {
    HttpHeadLimits limits;
    limits.maxHeadBytes = 4096;
    limits.maxLineBytes = 256;
    limits.maxFields = 10;

    {
        HttpHeadReader reader(limits);
        std::string buffered = "GET / HTTP/1.1\r\n";
        HttpHeadScan scan;
        for (int line = 0; line < 20 && scan.state == State::NeedMore; ++line) {
            buffered += "X-" + std::to_string(line) + ": y\r\n";
            scan = reader.scan(buffered);
        }
        EXPECT_EQ(scan.state, State::Refused);
        EXPECT_EQ(scan.status, 431);
        EXPECT_LT(buffered.size(), 200u); // at the 11th field, long before maxHeadBytes
    }
    {
        HttpHeadReader reader(limits);
        const HttpHeadScan scan = reader.scan("GET / HTTP/1.1\r\nCookie: " + std::string(300, 'c'));
        EXPECT_EQ(scan.status, 431);
    }
    {
        HttpHeadReader reader(limits);
        const HttpHeadScan scan = reader.scan("GET /" + std::string(300, 'a'));
        EXPECT_EQ(scan.status, 414);
    }
    {
        // Within the line and field limits, but too long as a whole.
        HttpHeadLimits small = limits;
        small.maxHeadBytes = 2048;
        HttpHeadReader reader(small);
        std::string head = "GET / HTTP/1.1\r\nHost: x\r\n";
        for (int i = 0; i < 9; ++i) {
            head += "X: " + std::string(250, 'v') + "\r\n";
        }
        const HttpHeadScan scan = reader.scan(head + "\r\n");
        EXPECT_EQ(scan.status, 431);
    }
    {
        // At the edge: a head that ends exactly at the cap is read, one that ends a byte or two
        // past it is refused at once. The server reads no more than the cap and one byte, so a
        // head one byte over that the reader only waited on would never be answered.
        HttpHeadLimits edge;
        edge.maxHeadBytes = 4096;
        edge.maxLineBytes = 1024;
        edge.maxFields = 10;
        // A head of exactly `size` bytes: its fields fill it, the last one takes the rest.
        const auto headOfSize = [](std::size_t size) {
            std::string head = "GET / HTTP/1.1\r\nHost: x\r\n";
            while (head.size() + 2 < size) {
                const std::size_t rest = size - head.size() - 2;
                const std::size_t line = rest < 1000 ? rest : 500;
                head += "X: " + std::string(line - 5, 'v') + "\r\n";
            }
            return head + "\r\n";
        };
        for (const std::size_t size :
             {edge.maxHeadBytes, edge.maxHeadBytes + 1, edge.maxHeadBytes + 2}) {
            const std::string head = headOfSize(size);
            ASSERT_EQ(head.size(), size);
            HttpHeadReader reader(edge);
            const HttpHeadScan scan = reader.scan(head);
            if (size <= edge.maxHeadBytes) {
                EXPECT_EQ(scan.state, State::Complete) << size;
            } else {
                EXPECT_EQ(scan.state, State::Refused) << size;
                EXPECT_EQ(scan.status, 431) << size;
            }
        }
    }
    {
        // Blank lines before the request count too: endless ones are no way around the cap.
        HttpHeadReader reader(limits);
        const HttpHeadScan scan = reader.scan(std::string(5000, '\n'));
        EXPECT_EQ(scan.status, 431);
    }
}

TEST(HttpHeadReader, ResetReadsTheNextRequest) {
    HttpHeadReader reader;
    std::string buffered = "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n";
    HttpHeadScan first = reader.scan(buffered);
    ASSERT_EQ(first.state, State::Complete);
    buffered.erase(0, first.consumed);
    reader.reset();
    const HttpHeadScan second = reader.scan(buffered);
    ASSERT_EQ(second.state, State::Complete);
    EXPECT_EQ(second.head.target, "/b");
}

} // namespace
} // namespace flowlens
