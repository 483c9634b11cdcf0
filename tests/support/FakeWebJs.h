#pragma once
// A fake page behind the web backends (platform/backends/web/WebJs.h): fetches that settle when
// the test says, a store mirror and its reads, the page's language and network. It takes the
// backends' calls while it lives (setWebJs) and records them, so a test asserts both what the
// backends did and what they asked of the page.
//
// A fetch into a file writes its body into the temporary file when it settles, as the page
// streams it there; a fetch into memory keeps it for httpTakeBody.
//
// Thread: the test's.
#include "platform/backends/web/WebJs.h"
#include "platform/services/HttpResult.h"

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace flowlens::web {

class FakeWebJs final : public WebJs {
public:
    struct Fetch {
        std::string url;
        bool head = false;
        std::string tempPath;
        double connectMs = 0;
        double totalMs = 0;
        double stallMs = 0;
        double capBytes = 0;
        std::string capText;
        // A range request's range (length 0: the whole resource).
        double rangeOffset = 0;
        double rangeLength = 0;
        std::string ifRange;
        bool acceptWhole = false;
        bool done = false;
        int result = static_cast<int>(HttpResult::InProgress);
        int status = 0;
        double received = 0;
        double expected = 0;
        std::string error;
        std::string headers;
        std::string body;
        bool cancelled = false;
        bool released = false;
    };
    struct Read {
        std::string path;
        int state = 0;
        std::string bytes;
        std::string error;
        bool released = false;
    };

    FakeWebJs() { setWebJs(this); }
    ~FakeWebJs() override { setWebJs(nullptr); }
    FakeWebJs(const FakeWebJs&) = delete;
    FakeWebJs& operator=(const FakeWebJs&) = delete;

    // --- what the test does ---
    // The fetch settles: into its file (when it has one) or memory.
    void settle(int id, HttpResult result, int status, const std::string& body,
                const std::string& error = "", const std::string& headers = "") {
        Fetch& f = fetches.at(id);
        f.done = true;
        f.result = static_cast<int>(result);
        f.status = status;
        f.error = error;
        f.headers = headers;
        f.received = static_cast<double>(body.size());
        if (!f.tempPath.empty()) {
            std::ofstream(f.tempPath, std::ios::binary) << body;
        } else {
            f.body = body;
        }
    }
    int lastFetch() const { return fetches.empty() ? 0 : fetches.rbegin()->first; }
    int lastRead() const { return reads.empty() ? 0 : reads.rbegin()->first; }

    // --- the page's functions ---
    int httpStart(const char* url, bool head, const char* tempPath, double connectMs,
                  double totalMs, double stallMs, double, double capBytes,
                  const char* capText) override {
        Fetch f;
        f.url = url;
        f.head = head;
        f.tempPath = tempPath ? tempPath : "";
        f.connectMs = connectMs;
        f.totalMs = totalMs;
        f.stallMs = stallMs;
        f.capBytes = capBytes;
        f.capText = capText ? capText : "";
        fetches[++m_next] = f;
        return m_next;
    }
    int httpStartRange(const char* url, double offset, double length, const char* ifRange,
                       bool acceptWhole, double connectMs, double totalMs, double stallMs,
                       double stallBytesPerSecond, double capBytes, const char* capText) override {
        const int id = httpStart(url, false, nullptr, connectMs, totalMs, stallMs,
                                 stallBytesPerSecond, capBytes, capText);
        Fetch& f = fetches[id];
        f.rangeOffset = offset;
        f.rangeLength = length;
        f.ifRange = ifRange ? ifRange : "";
        f.acceptWhole = acceptWhole;
        return id;
    }
    bool httpDone(int id) override { return fetches.at(id).done; }
    void httpWait(int id) override {
        // A blocking request: the page settles it while the program sleeps.
        if (onWait) {
            onWait(id);
        }
    }
    int httpResult(int id) override { return fetches.at(id).result; }
    int httpStatus(int id) override { return fetches.at(id).status; }
    double httpReceived(int id) override { return fetches.at(id).received; }
    double httpExpected(int id) override { return fetches.at(id).expected; }
    std::string httpError(int id) override { return fetches.at(id).error; }
    std::string httpHeaders(int id) override { return fetches.at(id).headers; }
    double httpBodySize(int id) override { return static_cast<double>(fetches.at(id).body.size()); }
    void httpTakeBody(int id, void* target) override {
        const std::string& body = fetches.at(id).body;
        if (!body.empty()) {
            std::memcpy(target, body.data(), body.size());
        }
    }
    void httpCancel(int id) override {
        Fetch& f = fetches.at(id);
        f.cancelled = true;
        f.done = true;
        f.result = static_cast<int>(HttpResult::ConnectionError); // as the page reports it
        f.error = "The request was cancelled";
    }
    void httpRelease(int id) override { fetches.at(id).released = true; }

    bool storeAvailable() override { return available; }
    void storePersist(const char* path) override { persisted.emplace_back(path); }
    void storeRemove(const char* path) override { removed.emplace_back(path); }
    bool storeIsLazy(const char* path) override { return lazy.count(path) != 0; }
    int storeReadStart(const char* path) override {
        reads[++m_next].path = path;
        return m_next;
    }
    int storeReadState(int id) override { return reads.at(id).state; }
    double storeReadSize(int id) override { return static_cast<double>(reads.at(id).bytes.size()); }
    void storeReadTake(int id, void* target) override {
        const std::string& bytes = reads.at(id).bytes;
        if (!bytes.empty()) {
            std::memcpy(target, bytes.data(), bytes.size());
        }
    }
    std::string storeReadError(int id) override { return reads.at(id).error; }
    void storeReadRelease(int id) override { reads.at(id).released = true; }

    bool online() override { return isOnline; }
    bool openTab(const char* url) override {
        tabs.emplace_back(url);
        return opensTabs;
    }
    std::string pageNumberFormat() override { return numberFormat; }

    // --- the page's state and what was asked of it ---
    std::map<int, Fetch> fetches;
    std::map<int, Read> reads;
    std::function<void(int)> onWait;
    bool available = true;
    std::set<std::string> lazy;
    std::vector<std::string> persisted;
    std::vector<std::string> removed;
    bool isOnline = true;
    bool opensTabs = true;
    std::vector<std::string> tabs;
    std::string numberFormat = ".\n,";

private:
    int m_next = 0;
};

} // namespace flowlens::web
