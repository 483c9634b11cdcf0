#!/usr/bin/env python3
"""A dataset directory on 127.0.0.1 that misbehaves on purpose, for the end-to-end runs.

It serves the files of one folder under /3d-tests/ with an index page in the table layout of
Apache's fancy autoindex (the layout the catalogue reads), and answers as a faulty server would,
chosen by --mode:

  normal              every file as it is
  cut-midway          a bundle's GET sends its headers and half of its body, then the server
                      writes --signal-file and holds the connection until it is killed
  bundle-404          bundles (the files without ".json") answer 404 Not Found
  description-500     descriptions (the ".json" files) answer 500 Internal Server Error
  description-cut-midway
                      a description's GET sends its headers and half of its body, then the
                      server writes --signal-file and holds the connection (the run kills the
                      app meanwhile)
  description-too-big descriptions announce and send 2 MB (over the app's cap of 1 MB)
  stall               a bundle's GET sends 64 KiB at once, then one byte every --trickle-seconds
                      and never finishes (a server slower than the client's stall limit)
  truncated           a bundle's GET is a complete response of the first half of the file
  hostile-index       the index page also lists names that would leave a local store
  vanish-after-index  the index page is served, then the server stops listening and exits
  endless-index       the index page never ends (no Content-Length, rows for ever)
  endless-bundle      a bundle's GET never ends (no Content-Length), its HEAD has no length
  drip-index          the index page comes one byte every --trickle-seconds
  silent-head         HEAD requests are never answered (GETs are)
  huge-length         a bundle's HEAD announces a Content-Length of 10^30
  hostile-description the first description starts with terminal escape sequences (a title
                      change, colours), the others announce and send 200 MB
  pathological-index  the index page holds, before its rows, a line that takes the listing's
                      pattern past its match limit
  ranges              bundles answer byte ranges (206, with an entity tag and a date) as Apache
                      and nginx do, and If-Range as they do
  range-cut-short     ... and the answer to the --cut-request-th GET of a bundle (counted
                      from 1) sends half of its range, then closes the connection
  changes-mid-series  ... and after --change-after GETs of a bundle it is --second-version's
                      file (another entity tag and date; a range asked for with the old one's
                      If-Range gets the whole new file, as the servers answer)

Every request is written to --request-log as "METHOD PATH STATUS", one a line, so that a run
can check what the app asked for (or that it asked nothing). The port is chosen by the system
and written to --port-file once the server listens.

Only the Python standard library is used. The server binds 127.0.0.1 only.
"""

import argparse
import html
import http.server
import os
import socket
import socketserver
import sys
import threading
import time
import urllib.parse

PREFIX = "/3d-tests/"

# Names an index page of a hostile or broken server may hold: path climbing, separators, control
# characters (a newline breaks the row in two). None of them may be listed by the app.
HOSTILE_NAMES = [
    "../../etc/passwd",
    "..",
    "a\\b",
    "../../canary",
    "bell\x07name",
    "esc\x1b[31mred",
    "tab\tname",
    "del\x7fname",
    "new\nline",
]

MODES = [
    "normal",
    "cut-midway",
    "bundle-404",
    "description-500",
    "description-cut-midway",
    "description-too-big",
    "stall",
    "truncated",
    "hostile-index",
    "vanish-after-index",
    "endless-index",
    "endless-bundle",
    "drip-index",
    "silent-head",
    "huge-length",
    "hostile-description",
    "pathological-index",
    "ranges",
    "range-cut-short",
    "changes-mid-series",
]
RANGE_MODES = ("ranges", "range-cut-short", "changes-mid-series")

# Where a hostile description's escape sequences go: a terminal would take them as a new window
# title, a colour and a cleared screen.
ESCAPES = "\x1b]0;flowlens was here\x07\x1b[31m\x1b[2J\x9b31m"
HUGE_LENGTH = 10**30
BIG_DESCRIPTION = 200 * 1024 * 1024
TOO_BIG_DESCRIPTION = 2 * 1024 * 1024


def human_size(size):
    """Apache's size column: bytes, then K and M with one decimal under ten."""
    if size < 1024:
        return "%d " % size
    for unit in ("K", "M", "G"):
        size /= 1024.0
        if size < 1024 or unit == "G":
            return ("%.1f%s" % (size, unit)) if size < 9.95 else ("%d%s" % (round(size), unit))
    return "-"


def index_row(name, size_text, icon="/icons/unknown.gif", alt="[   ]"):
    href = urllib.parse.quote(name, safe="")
    return (
        '<tr><td valign="top"><img src="%s" alt="%s"></td><td><a href="%s">%s</a></td>'
        '<td align="right">2026-05-01 12:00  </td><td align="right">%s</td><td>&nbsp;</td></tr>\n'
        % (icon, alt, href, html.escape(name, quote=False), size_text)
    )


def index_page(folder, port, extra_names, extra_line=""):
    title = PREFIX.rstrip("/")
    rows = [
        '<tr><td valign="top"><img src="/icons/back.gif" alt="[PARENTDIR]"></td><td><a href="/">'
        'Parent Directory</a></td><td>&nbsp;</td><td align="right">  - </td><td>&nbsp;</td></tr>\n'
    ]
    if extra_line:
        rows.append(extra_line)
    for name in extra_names:
        rows.append(index_row(name, "1.0K"))
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            rows.append(index_row(name, human_size(os.path.getsize(path))))
    return (
        '<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01//EN" '
        '"http://www.w3.org/TR/html4/strict.dtd">\n<html>\n <head>\n'
        '  <meta http-equiv="Content-Type" content="text/html; charset=UTF-8">\n'
        "  <title>Index of %s</title>\n </head>\n <body>\n<h1>Index of %s</h1>\n  <table>\n"
        '   <tr><th valign="top"><img src="/icons/blank.gif" alt="[ICO]"></th><th><a href="?C=N;O=D">'
        'Name</a></th><th><a href="?C=M;O=A">Last modified</a></th><th><a href="?C=S;O=A">Size</a>'
        '</th><th><a href="?C=D;O=A">Description</a></th></tr>\n'
        '   <tr><th colspan="5"><hr></th></tr>\n'
        "%s"
        '   <tr><th colspan="5"><hr></th></tr>\n</table>\n'
        "<address>Apache/2.4 (Debian) Server at 127.0.0.1 Port %d</address>\n</body></html>\n"
        % (title, title, "".join(rows), port)
    ).encode("utf-8")


class FaultHandler(http.server.BaseHTTPRequestHandler):
    server_version = "Apache/2.4"
    # One response per connection, as the faults need (a cut or vanished server closes it).
    protocol_version = "HTTP/1.0"

    # ---- plumbing ---------------------------------------------------------------------------

    def version_string(self):
        return self.server_version

    def log_message(self, format, *args):  # noqa: A002 - the base class's signature
        # The request log replaces the default stderr lines.
        pass

    def record(self, status):
        options = self.server.options
        line = "%s %s %d\n" % (self.command, self.path, status)
        with self.server.log_lock, open(options.request_log, "a", encoding="utf-8") as log:
            log.write(line)

    def answer(self, status, body=b"", content_type="text/html; charset=UTF-8", length=None):
        self.record(status)
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
            self.wfile.flush()

    def stream(self, status, chunks, content_type, length=None):
        """A response whose body comes from `chunks` (bytes, or a number of seconds to wait),
        until they end, the client hangs up or --hang-seconds pass."""
        self.record(status)
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command == "HEAD":
            return
        deadline = time.monotonic() + self.server.options.hang_seconds
        try:
            for chunk in chunks:
                if time.monotonic() > deadline:
                    break
                if isinstance(chunk, (int, float)):
                    time.sleep(chunk)
                    continue
                self.wfile.write(chunk)
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def error_page(self, status, reason):
        body = ("<html><head><title>%d %s</title></head><body><h1>%s</h1></body></html>\n"
                % (status, reason, reason)).encode("utf-8")
        self.answer(status, body)

    def file_name(self):
        """The served file's name for a request path, or None (only plain names of the folder)."""
        path = urllib.parse.urlsplit(self.path).path
        if not path.startswith(PREFIX):
            return None
        name = urllib.parse.unquote(path[len(PREFIX):])
        if not name or name in (".", "..") or "/" in name or "\\" in name or "\0" in name:
            return None
        if not os.path.isfile(os.path.join(self.server.options.root, name)):
            return None
        return name

    # ---- requests ---------------------------------------------------------------------------

    def do_HEAD(self):
        self.handle_or_drop()

    def do_GET(self):
        self.handle_or_drop()

    def handle_or_drop(self):
        try:
            self.handle_request()
        except (BrokenPipeError, ConnectionResetError):
            # The client hung up first (a client that fails on an error status closes at once).
            pass

    def handle_request(self):
        options = self.server.options
        path = urllib.parse.urlsplit(self.path).path
        if path == PREFIX.rstrip("/"):
            self.record(301)
            self.send_response(301)
            self.send_header("Location", PREFIX)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path == PREFIX:
            self.serve_index()
            return
        name = self.file_name()
        if name is None:
            self.error_page(404, "Not Found")
            return
        with open(os.path.join(options.root, name), "rb") as f:
            data = f.read()
        is_description = name.endswith(".json")
        content_type = "application/json" if is_description else "application/octet-stream"
        mode = options.mode
        if mode in RANGE_MODES and not is_description:
            self.serve_ranges(data, content_type)
            return
        if mode == "silent-head" and self.command == "HEAD":
            self.hold()
            return
        if mode == "huge-length" and not is_description and self.command == "HEAD":
            self.answer(200, b"", content_type, length=HUGE_LENGTH)
            return
        if mode == "endless-bundle" and not is_description:
            def endless():
                block = data[: 64 * 1024] or b"x" * 65536
                while True:
                    yield block
            self.stream(200, endless(), content_type)
            return
        if mode == "hostile-description" and is_description:
            if name == sorted(n for n in os.listdir(options.root) if n.endswith(".json"))[0]:
                self.answer(200, ESCAPES.encode("utf-8") + data, content_type)
            else:
                def big():
                    block = b" " * 65536
                    for _ in range(BIG_DESCRIPTION // len(block)):
                        yield block
                self.stream(200, big(), content_type, length=BIG_DESCRIPTION)
            return
        if mode == "bundle-404" and not is_description:
            self.error_page(404, "Not Found")
        elif mode == "description-500" and is_description:
            self.error_page(500, "Internal Server Error")
        elif mode == "description-cut-midway" and is_description and self.command == "GET":
            self.send_half_then_hang(data, content_type)
        elif mode == "description-too-big" and is_description:
            self.answer(200, data + b" " * (TOO_BIG_DESCRIPTION - len(data)), content_type)
        elif mode == "truncated" and not is_description:
            self.answer(200, data[: len(data) // 2], content_type)
        elif mode == "cut-midway" and not is_description and self.command == "GET":
            self.send_half_then_hang(data, content_type)
        elif mode == "stall" and not is_description and self.command == "GET":
            self.trickle(data, content_type)
        else:
            self.answer(200, data, content_type)

    def hold(self):
        """No answer at all; the connection stays open until the client gives up."""
        self.record(0)
        deadline = time.monotonic() + self.server.options.hang_seconds
        while time.monotonic() < deadline:
            time.sleep(0.2)
            try:
                if self.connection.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b"":
                    return  # the client closed its end
            except BlockingIOError:
                pass
            except OSError:
                return

    def serve_index(self):
        options = self.server.options
        extra = HOSTILE_NAMES if options.mode == "hostile-index" else []
        line = ""
        if options.mode == "pathological-index":
            line = '<a href="x">y' * 20000 + "\n"
        page = index_page(options.root, self.server.server_address[1], extra, line)
        if options.mode == "endless-index":
            def endless():
                yield page[: page.index(b"</table>")]
                row = b'<tr><td><a href="x">' + b"x" * 60000 + b"</td></tr>\n"
                while True:
                    yield row
            self.stream(200, endless(), "text/html; charset=UTF-8")
            return
        if options.mode == "drip-index":
            def drip():
                for i in range(len(page)):
                    yield page[i : i + 1]
                    yield options.trickle_seconds
            self.stream(200, drip(), "text/html; charset=UTF-8")
            return
        if options.mode != "vanish-after-index":
            self.answer(200, page)
            return
        # Stop listening before the page goes out: whatever the app asks next finds no server.
        self.server.socket.close()
        self.answer(200, page)
        self.connection.shutdown(socket.SHUT_WR)
        sys.stdout.flush()
        os._exit(0)

    def send_half_then_hang(self, data, content_type):
        self.answer(200, data[: len(data) // 2], content_type, length=len(data))
        with open(self.server.options.signal_file, "w", encoding="utf-8") as signal:
            signal.write("%d of %d bytes sent\n" % (len(data) // 2, len(data)))
        # Held until the run kills the server (or the client gives up).
        deadline = time.monotonic() + self.server.options.hang_seconds
        while time.monotonic() < deadline:
            time.sleep(0.2)

    def serve_ranges(self, data, content_type):
        """The bundle as a server with ranges answers it (one range a request, "bytes=a-b" or
        "bytes=a-"), with this run's faults."""
        options = self.server.options
        count = 0
        if self.command == "GET":
            with self.server.log_lock:
                self.server.bundle_gets += 1
                count = self.server.bundle_gets
        version = 1
        if options.mode == "changes-mid-series" and count > options.change_after:
            version = 2
            with open(options.second_version, "rb") as f:
                data = f.read()
        tag = '"v%d-%x"' % (version, len(data))
        date = "Mon, 01 Jun 2026 12:0%d:00 GMT" % version
        span = None
        asked = self.headers.get("Range", "")
        if asked.startswith("bytes=") and "," not in asked:
            first, _, last = asked[len("bytes="):].partition("-")
            if first.isdigit() and (last.isdigit() or last == "") and int(first) < len(data):
                end = min(int(last), len(data) - 1) if last else len(data) - 1
                if int(first) <= end:
                    span = (int(first), end)
        if_range = self.headers.get("If-Range")
        if span is not None and if_range is not None and if_range not in (tag, date):
            span = None  # another version: the whole file
        status = 200 if span is None else 206
        body = data if span is None else data[span[0] : span[1] + 1]
        self.record(status)
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("ETag", tag)
        self.send_header("Last-Modified", date)
        if span is not None:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (span[0], span[1], len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command == "HEAD":
            return
        if options.mode == "range-cut-short" and count == options.cut_request:
            body = body[: len(body) // 2]
        self.wfile.write(body)
        self.wfile.flush()

    def trickle(self, data, content_type):
        options = self.server.options
        self.record(200)
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        burst = min(len(data) // 2, 64 * 1024)
        try:
            self.wfile.write(data[:burst])
            self.wfile.flush()
            deadline = time.monotonic() + options.hang_seconds
            at = burst
            while time.monotonic() < deadline and at < len(data) - 1:
                time.sleep(options.trickle_seconds)
                self.wfile.write(data[at : at + 1])
                self.wfile.flush()
                at += 1
        except (BrokenPipeError, ConnectionResetError):
            # The client gave up, as it should.
            return


class FaultServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="the folder of datasets to serve")
    parser.add_argument("--mode", choices=MODES, default="normal")
    parser.add_argument("--port-file", required=True, help="written with the port once listening")
    parser.add_argument("--request-log", required=True, help="one line per request")
    parser.add_argument("--signal-file", default="", help="cut-midway: written once half is sent")
    parser.add_argument("--trickle-seconds", type=float, default=3.0,
                        help="stall: seconds between the trickled bytes")
    parser.add_argument("--hang-seconds", type=float, default=240.0,
                        help="cut-midway and stall: the longest a response is held open")
    parser.add_argument("--cut-request", type=int, default=5,
                        help="range-cut-short: the GET of a bundle whose range is cut short")
    parser.add_argument("--change-after", type=int, default=4,
                        help="changes-mid-series: the GETs of a bundle before it changes")
    parser.add_argument("--second-version", default="",
                        help="changes-mid-series: the file the bundle becomes")
    options = parser.parse_args()
    if options.mode == "changes-mid-series" and not os.path.isfile(options.second_version):
        parser.error("changes-mid-series needs --second-version FILE")
    if options.mode in ("cut-midway", "description-cut-midway") and not options.signal_file:
        parser.error("%s needs --signal-file" % options.mode)
    if not os.path.isdir(options.root):
        parser.error("no folder %s" % options.root)

    open(options.request_log, "w", encoding="utf-8").close()
    # A server that vanishes closes its socket from the handler, which must then run on the
    # thread that listens: no other thread may be waiting on that socket.
    server_class = http.server.HTTPServer if options.mode == "vanish-after-index" else FaultServer
    server = server_class(("127.0.0.1", 0), FaultHandler)
    server.options = options
    server.log_lock = threading.Lock()
    server.bundle_gets = 0
    # The port file appears complete or not at all.
    temp = options.port_file + ".tmp"
    with open(temp, "w", encoding="utf-8") as f:
        f.write("%d\n" % server.server_address[1])
    os.replace(temp, options.port_file)
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
