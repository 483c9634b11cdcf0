// Feeds arbitrary bytes to the loopback server's request reader as a connection would: in
// pieces whose sizes the input's first bytes choose, the head read incrementally, then the
// fields a file answer reads (Range, the entity-tag lists, Accept-Encoding, the dates). A head is
// complete, refused with a status and a reason, or still incomplete within its limits; nothing
// crashes or reads outside the buffer.
#include "app/run/HttpFieldValues.h"
#include "app/run/HttpHeadReader.h"
#include "app/run/HttpReply.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace flowlens;
    if (size < 2) {
        return 0;
    }
    const std::size_t piece = 1 + data[0] % 64;
    const std::uint64_t fileSize = data[1] * 37u;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

    HttpHeadLimits limits;
    limits.maxHeadBytes = 4096;
    limits.maxLineBytes = 512;
    limits.maxFields = 20;
    HttpHeadReader reader(limits);
    std::string buffered;
    std::size_t at = 0;
    while (at < bytes.size()) {
        buffered.append(bytes.substr(at, piece));
        at += piece;
        HttpHeadScan scan = reader.scan(buffered);
        if (scan.state == HttpHeadScan::State::NeedMore) {
            if (buffered.size() > limits.maxHeadBytes + piece) {
                std::abort(); // a head past its cap must have been refused
            }
            continue;
        }
        if (scan.state == HttpHeadScan::State::Refused) {
            if (scan.status < 400 || scan.reason.empty()) {
                std::abort();
            }
            return 0;
        }
        if (scan.consumed > buffered.size() || scan.head.method.empty() ||
            scan.head.target.empty()) {
            std::abort();
        }
        const HttpRequestHead& head = scan.head;
        const ByteRange range = parseByteRange(head.field("range").value_or(""), fileSize);
        if (range.kind == ByteRange::Kind::Part &&
            (range.first > range.last || range.last >= fileSize)) {
            std::abort();
        }
        entityTagListMatches(head.fieldList("if-none-match"), "\"1-2\"", TagComparison::Weak);
        entityTagListMatches(head.field("if-range").value_or(""), "\"1-2\"", TagComparison::Strong);
        const int weight = acceptedWeight(head.fieldList("accept-encoding"), "gzip");
        if (weight < 0 || weight > 1000) {
            std::abort();
        }
        if (const auto date = parseHttpDate(head.field("if-modified-since").value_or(""))) {
            if (parseHttpDate(httpDate(*date)) != date) {
                std::abort();
            }
        }
        buffered.erase(0, scan.consumed);
        reader.reset();
    }
    return 0;
}
