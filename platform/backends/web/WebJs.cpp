/*
 * Forwards calls on the WebJs interface to the page's C functions and keeps the one pointer
 * through which the backends reach them. In the Emscripten build that pointer starts at a static
 * PageJs, natively at null until setWebJs() gives a page. webJs() reads the pointer anew on each
 * call, so a replaced page takes effect with the next call, also for objects that got their ids
 * from the page before it.
 */
#include "platform/backends/web/WebJs.h"

#include <stdexcept>

#ifdef __EMSCRIPTEN__
extern "C" {
// C linkage keeps these names unmangled, which the link to the page's JavaScript needs. Flags
// cross as int, and byte counts and offsets as double: a JavaScript number holds whole values
// exactly up to 2^53, far beyond what an int could count.
int flowlens_http_start(const char* url, int head, const char* tempPath, double connectMs,
                        double totalMs, double stallMs, double stallBytesPerSecond, double capBytes,
                        const char* capText);
int flowlens_http_start_range(const char* url, double offset, double length, const char* ifRange,
                              int acceptWhole, double connectMs, double totalMs, double stallMs,
                              double stallBytesPerSecond, double capBytes, const char* capText);
int flowlens_http_done(int id);
void flowlens_http_wait(int id);
int flowlens_http_result(int id);
int flowlens_http_status(int id);
double flowlens_http_received(int id);
double flowlens_http_expected(int id);
char* flowlens_http_error(int id);
char* flowlens_http_headers(int id);
double flowlens_http_body_size(int id);
void flowlens_http_take_body(int id, void* target);
void flowlens_http_cancel(int id);
void flowlens_http_release(int id);
int flowlens_store_available();
void flowlens_store_persist(const char* path);
void flowlens_store_remove(const char* path);
int flowlens_store_is_lazy(const char* path);
int flowlens_store_read_start(const char* path);
int flowlens_store_read_state(int id);
double flowlens_store_read_size(int id);
void flowlens_store_read_take(int id, void* target);
char* flowlens_store_read_error(int id);
void flowlens_store_read_release(int id);
int flowlens_online();
int flowlens_open_tab(const char* url);
char* flowlens_page_number_format();
}
#endif

namespace flowlens::web {
namespace {

#ifdef __EMSCRIPTEN__
// The page's own functions (flowlens_web.js).
class PageJs final : public WebJs {
public:
    int httpStart(const char* url, bool head, const char* tempPath, double connectMs,
                  double totalMs, double stallMs, double stallBytesPerSecond, double capBytes,
                  const char* capText) override {
        // The bool becomes an explicit 1 or 0 for the C signature; the other arguments, the cap of
        // 0 included, go through unchanged.
        return flowlens_http_start(url, head ? 1 : 0, tempPath, connectMs, totalMs, stallMs,
                                   stallBytesPerSecond, capBytes, capText);
    }
    int httpStartRange(const char* url, double offset, double length, const char* ifRange,
                       bool acceptWhole, double connectMs, double totalMs, double stallMs,
                       double stallBytesPerSecond, double capBytes, const char* capText) override {
        return flowlens_http_start_range(url, offset, length, ifRange, acceptWhole ? 1 : 0,
                                         connectMs, totalMs, stallMs, stallBytesPerSecond, capBytes,
                                         capText);
    }
    bool httpDone(int id) override { return flowlens_http_done(id) != 0; }
    void httpWait(int id) override { flowlens_http_wait(id); }
    int httpResult(int id) override { return flowlens_http_result(id); }
    int httpStatus(int id) override { return flowlens_http_status(id); }
    double httpReceived(int id) override { return flowlens_http_received(id); }
    double httpExpected(int id) override { return flowlens_http_expected(id); }
    // takeJsText() copies the text and frees the page's allocation, so the pointer must not be
    // used again. A null text comes back as an empty string, which callers cannot tell from an
    // empty message.
    std::string httpError(int id) override { return takeJsText(flowlens_http_error(id)); }
    std::string httpHeaders(int id) override { return takeJsText(flowlens_http_headers(id)); }
    double httpBodySize(int id) override { return flowlens_http_body_size(id); }
    void httpTakeBody(int id, void* target) override { flowlens_http_take_body(id, target); }
    void httpCancel(int id) override { flowlens_http_cancel(id); }
    void httpRelease(int id) override { flowlens_http_release(id); }

    bool storeAvailable() override { return flowlens_store_available() != 0; }
    void storePersist(const char* path) override { flowlens_store_persist(path); }
    void storeRemove(const char* path) override { flowlens_store_remove(path); }
    bool storeIsLazy(const char* path) override { return flowlens_store_is_lazy(path) != 0; }
    int storeReadStart(const char* path) override { return flowlens_store_read_start(path); }
    // Stays an int, unlike the yes/no calls around it: -1 is a failure, and as a bool it would
    // look the same as 1, a finished read.
    int storeReadState(int id) override { return flowlens_store_read_state(id); }
    double storeReadSize(int id) override { return flowlens_store_read_size(id); }
    void storeReadTake(int id, void* target) override { flowlens_store_read_take(id, target); }
    std::string storeReadError(int id) override {
        return takeJsText(flowlens_store_read_error(id));
    }
    void storeReadRelease(int id) override { flowlens_store_read_release(id); }

    bool online() override { return flowlens_online() != 0; }
    bool openTab(const char* url) override { return flowlens_open_tab(url) != 0; }
    std::string pageNumberFormat() override { return takeJsText(flowlens_page_number_format()); }
};

PageJs g_page;
// The address of a static object is a constant, so the pointer is set before other static objects
// run their constructors.
WebJs* g_js = &g_page;
#else
WebJs* g_js = nullptr;
#endif

} // namespace

// Take the reference afresh for each use instead of keeping it, since setWebJs() may change the
// page in between.
WebJs& webJs() {
    if (g_js == nullptr) {
        throw std::logic_error("The web backends call the page's functions, and no page is "
                               "here: give them a fake one with web::setWebJs()");
    }
    return *g_js;
}

// The pointer is borrowed: the page given must outlive its use here. Drop running requests and
// reads before a switch, because a WebStoreRead releases its id through webJs() in its destructor
// and would hand it to the new page; natively, after a null, that call would throw inside the
// destructor and end the program.
void setWebJs(WebJs* page) {
#ifdef __EMSCRIPTEN__
    g_js = page ? page : &g_page;
#else
    g_js = page;
#endif
}

} // namespace flowlens::web
