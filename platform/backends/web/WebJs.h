#pragma once
// The functions of flowlens_web.js, the browser side of the web backends. Texts they return are
// malloc'ed UTF-8 that the caller frees (takeJsText does).
//
// Thread: the page's one thread.
#include <cstdlib>
#include <string>

extern "C" {
// `capBytes` 0: no cap; `capText` is the error text of a body over it.
int flowlens_http_start(const char* url, int head, const char* tempPath, double connectMs,
                        double totalMs, double stallMs, double stallBytesPerSecond, double capBytes,
                        const char* capText);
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
// A stored file the page left in OPFS only (listed by an empty file in its place).
int flowlens_store_is_lazy(const char* path);
// Reading such a file: the state is 0 while it runs, 1 when read, -1 when it failed.
int flowlens_store_read_start(const char* path);
int flowlens_store_read_state(int id);
double flowlens_store_read_size(int id);
void flowlens_store_read_take(int id, void* target);
char* flowlens_store_read_error(int id);
void flowlens_store_read_release(int id);

int flowlens_online();
int flowlens_open_tab(const char* url);
char* flowlens_page_number_format();
void flowlens_screenshot_taken(const char* path);
void flowlens_run_finished(int exitCode);
void flowlens_yield(int frame);
}

namespace flowlens::web {

inline std::string takeJsText(char* text) {
    std::string result = text ? text : "";
    std::free(text);
    return result;
}

} // namespace flowlens::web
