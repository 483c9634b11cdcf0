#pragma once
// The browser side of the web backends (flowlens_web.js), as the backends call it: a small table
// of the page's functions behind one interface, so that the backends' logic (the fetch-based
// requests and their files, the store's mirror and reads) runs natively too, against a fake page
// in the tests (tests/support/FakeWebJs.h). In the web build the table is the page's own.
//
// Ids are the page's numbers of its fetches and store reads (never 0 for one that started).
//
// Thread: the page's one thread (natively: the test's).
#include <cstdlib>
#include <string>

namespace flowlens::web {

class WebJs {
public:
    virtual ~WebJs() = default;

    // --- fetch() ---
    // Starts a fetch (`head`: a HEAD request; `tempPath`: the body streamed into that file, else
    // kept in memory); `capBytes` 0: no cap, `capText` is the error text of a body over it.
    virtual int httpStart(const char* url, bool head, const char* tempPath, double connectMs,
                          double totalMs, double stallMs, double stallBytesPerSecond,
                          double capBytes, const char* capText) = 0;
    // The same for a range of the resource (Http::getRangeAsync): a Range field, If-Range when
    // `ifRange` is not empty; a whole answer (200) is taken only with `acceptWhole`.
    virtual int httpStartRange(const char* url, double offset, double length, const char* ifRange,
                               bool acceptWhole, double connectMs, double totalMs, double stallMs,
                               double stallBytesPerSecond, double capBytes,
                               const char* capText) = 0;
    virtual bool httpDone(int id) = 0;
    // Sleeps (Asyncify) until the fetch settles.
    virtual void httpWait(int id) = 0;
    virtual int httpResult(int id) = 0; // an HttpResult
    virtual int httpStatus(int id) = 0;
    virtual double httpReceived(int id) = 0;
    virtual double httpExpected(int id) = 0;
    virtual std::string httpError(int id) = 0;
    // The response's header fields, "Name: value" a line.
    virtual std::string httpHeaders(int id) = 0;
    virtual double httpBodySize(int id) = 0;
    // Copies the body kept in memory (httpBodySize() bytes) into `target`.
    virtual void httpTakeBody(int id, void* target) = 0;
    virtual void httpCancel(int id) = 0;
    // Forgets the fetch (cancelled if it runs).
    virtual void httpRelease(int id) = 0;

    // --- the store's mirror in OPFS ---
    virtual bool storeAvailable() = 0;
    virtual void storePersist(const char* path) = 0;
    virtual void storeRemove(const char* path) = 0;
    // A stored file the page left in OPFS only (listed by an empty file in its place).
    virtual bool storeIsLazy(const char* path) = 0;
    // Reading such a file: the state is 0 while it runs, 1 when read, -1 when it failed.
    virtual int storeReadStart(const char* path) = 0;
    virtual int storeReadState(int id) = 0;
    virtual double storeReadSize(int id) = 0;
    virtual void storeReadTake(int id, void* target) = 0;
    virtual std::string storeReadError(int id) = 0;
    virtual void storeReadRelease(int id) = 0;

    // --- the page ---
    virtual bool online() = 0;
    virtual bool openTab(const char* url) = 0;
    // The page's language's decimal and group separators, "decimal\ngroup".
    virtual std::string pageNumberFormat() = 0;
};

// The page's functions the backends call: the page's own in the web build; natively only what
// setWebJs() gave (a logic_error without one, which names the fix).
WebJs& webJs();
// Tests: the fake page the backends call from now on (nullptr: the page's own again).
void setWebJs(WebJs* page);

// A text the page returns (malloc'ed UTF-8; null for none), freed.
inline std::string takeJsText(char* text) {
    std::string result = text ? text : "";
    std::free(text);
    return result;
}

} // namespace flowlens::web

// The page's calls of the web program itself (app/web, the browser bench), outside the backends.
extern "C" {
void flowlens_screenshot_taken(const char* path);
void flowlens_run_finished(int exitCode);
// Sleeps (Asyncify) until the browser has run its pending tasks; `frame`: until its next frame.
void flowlens_yield(int frame);
}
