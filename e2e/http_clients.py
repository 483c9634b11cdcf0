#!/usr/bin/env python3
"""Clients of a web server on 127.0.0.1 for the end-to-end runs of `flowlens serve`.

  ranges URL...        asks each server for the same file with the same range and validator
                       requests and prints one line per request: the status, Content-Range,
                       Content-Length and a digest of the body. The servers are compared by
                       comparing their lines (e2e/run.sh: flowlens serve against Apache and
                       nginx); every URL names the same file's bytes.
  load URL             opens --idle connections that send nothing and --slow connections that
                       send a request head a byte every --drip seconds (opening again when
                       cut off), then times --requests normal GETs of URL, one after the
                       other, each on a new connection. Prints the latencies; exit 1 when one
                       takes longer than --max-seconds or fails.
  flood URL            one connection that sends header lines without end, as fast as the
                       server takes them, for --seconds; prints what the server answered and
                       how many bytes went out before it closed the connection.
  oversize URL         one connection that sends a whole head of exactly --bytes bytes (its
                       blank line included), then a second request after it; prints what the
                       server answered within 3 s, or "(nothing)".
  status URL           prints the status of one GET of URL with the extra --header lines,
                       sent exactly as given (--raw-path: the path is not normalised).

Only the Python standard library is used.
"""

import argparse
import hashlib
import http.client
import socket
import statistics
import sys
import threading
import time
import urllib.parse


def split(url):
    parts = urllib.parse.urlsplit(url)
    return parts.hostname, parts.port or 80, parts.path or "/"


def request(url, headers=None, method="GET"):
    host, port, path = split(url)
    connection = http.client.HTTPConnection(host, port, timeout=30)
    connection.request(method, path, headers=headers or {})
    response = connection.getresponse()
    body = response.read()
    connection.close()
    return response, body


def ranges(urls):
    # The cases a reader of ranges relies on. The validators are each server's own, fetched
    # first; a "stale" validator is one that cannot be the file's. A range that cannot be read
    # ("bytes=9-0") is left out: Apache ignores it (200), nginx refuses it (416).
    for url in urls:
        first, body = request(url)
        size = len(body)
        tag = first.getheader("ETag") or "\"none\""
        modified = first.getheader("Last-Modified") or "Thu, 01 Jan 1970 00:00:00 GMT"
        cases = [
            ("first 100 bytes", {"Range": "bytes=0-99"}, "GET"),
            ("from 100 on", {"Range": "bytes=100-"}, "GET"),
            ("the last 100", {"Range": "bytes=-100"}, "GET"),
            ("the last byte", {"Range": "bytes=%d-%d" % (size - 1, size - 1)}, "GET"),
            ("an end past the file", {"Range": "bytes=10-%d" % (size * 2)}, "GET"),
            ("a start past the file", {"Range": "bytes=%d-" % size}, "GET"),
            ("a suffix longer than the file", {"Range": "bytes=-%d" % (size * 2)}, "GET"),
            ("another unit", {"Range": "lines=0-9"}, "GET"),
            ("If-Range with the tag", {"Range": "bytes=0-99", "If-Range": tag}, "GET"),
            ("If-Range with the date", {"Range": "bytes=0-99", "If-Range": modified}, "GET"),
            ("If-Range with a stale tag", {"Range": "bytes=0-99", "If-Range": '"stale"'}, "GET"),
            ("If-None-Match with the tag", {"If-None-Match": tag}, "GET"),
            ("If-None-Match with another", {"If-None-Match": '"stale"'}, "GET"),
            ("If-Modified-Since the date", {"If-Modified-Since": modified}, "GET"),
            ("If-Match with a stale tag", {"If-Match": '"stale"'}, "GET"),
            ("HEAD", {}, "HEAD"),
        ]
        print("server %s (%d bytes)" % (url, size))
        for name, headers, method in cases:
            response, data = request(url, headers, method)
            digest = hashlib.sha256(data).hexdigest()[:16] if data else "-"
            content_range = response.getheader("Content-Range", "-")
            length = response.getheader("Content-Length", "-")
            if response.status in (304, 412, 416):
                # What these answers carry besides their status is each server's own: an error
                # page or none, and for 416 a Content-Range that Apache leaves out.
                content_range, length, digest = "-", "-", "-"
            print("  %-30s %d %s %s %s" % (name, response.status, content_range, length, digest))
    return 0


def load(url, idle, slow, drip, count, max_seconds):
    host, port, path = split(url)
    stop = threading.Event()
    held = []
    for _ in range(idle):
        held.append(socket.create_connection((host, port)))
    head = ("GET %s HTTP/1.1\r\nHost: %s:%d\r\nX-Slow: %s\r\n\r\n" %
            (path, host, port, "a" * 4000)).encode()
    cut = [0]

    def slow_client():
        while not stop.is_set():
            try:
                s = socket.create_connection((host, port))
                for i in range(len(head)):
                    if stop.wait(drip):
                        break
                    s.sendall(head[i:i + 1])
                s.close()
            except OSError:
                cut[0] += 1
                stop.wait(drip)

    threads = [threading.Thread(target=slow_client, daemon=True) for _ in range(slow)]
    for t in threads:
        t.start()
    time.sleep(2 * drip + 0.5)  # every slow client has begun its head
    latencies = []
    failures = []
    for _ in range(count):
        started = time.monotonic()
        try:
            response, _ = request(url)
            if response.status != 200:
                failures.append("status %d" % response.status)
        except OSError as error:
            failures.append(str(error))
        latencies.append(time.monotonic() - started)
        time.sleep(0.1)
    stop.set()
    for s in held:
        s.close()
    print("with %d idle and %d slow connections: %d requests, median %.1f ms, max %.1f ms; "
          "slow clients cut off %d times" %
          (idle, slow, count, statistics.median(latencies) * 1000, max(latencies) * 1000, cut[0]))
    if failures:
        print("failed: " + "; ".join(failures[:5]))
        return 1
    return 0 if max(latencies) <= max_seconds else 1


def flood(url, seconds):
    host, port, path = split(url)
    s = socket.create_connection((host, port))
    s.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\n" % (path, host, port)).encode())
    line = b"X-Flood: " + b"v" * 30 + b"\r\n"
    chunk = line * 2000
    sent = 0
    deadline = time.monotonic() + seconds
    s.settimeout(1)
    answer = b""
    try:
        while time.monotonic() < deadline:
            sent += s.send(chunk)
    except OSError:
        pass
    s.settimeout(2)
    try:
        while True:
            data = s.recv(65536)
            if not data:
                break
            answer += data
    except OSError:
        pass
    s.close()
    status = answer.split(b"\r\n", 1)[0].decode("latin-1") if answer else "(nothing)"
    print("sent %d bytes of header lines (%d lines); the server answered: %s" %
          (sent, sent // len(line), status))
    return 0


def oversize(url, size):
    host, port, path = split(url)
    head = ("GET %s HTTP/1.1\r\nHost: %s:%d\r\n" % (path, host, port)).encode()
    while len(head) + 2 < size:
        rest = size - len(head) - 2
        line = rest if rest < 4000 else 2000
        head += b"X-Pad: " + b"v" * (line - 9) + b"\r\n"
    head += b"\r\n"
    s = socket.create_connection((host, port))
    s.sendall(head + ("GET %s HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (path, host, port)).encode())
    s.settimeout(3)
    answer = b""
    try:
        answer = s.recv(65536)
    except OSError:
        pass
    s.close()
    print(answer.split(b"\r\n", 1)[0].decode("latin-1") if answer else "(nothing)")
    return 0


def status(url, headers, raw_path):
    host, port, path = split(url)
    if raw_path:
        path = raw_path
    s = socket.create_connection((host, port))
    lines = ["GET %s HTTP/1.1" % path] + headers
    if not any(h.lower().startswith("host:") for h in headers):
        lines.append("Host: %s:%d" % (host, port))
    s.sendall(("\r\n".join(lines) + "\r\nConnection: close\r\n\r\n").encode("latin-1"))
    answer = b""
    s.settimeout(10)
    while True:
        data = s.recv(65536)
        if not data:
            break
        answer += data
    s.close()
    head, _, body = answer.partition(b"\r\n\r\n")
    print(head.split(b"\r\n", 1)[0].decode("latin-1").split(" ")[1])
    sys.stdout.flush()
    sys.stderr.write(body.decode("latin-1"))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("mode", choices=["ranges", "load", "flood", "oversize", "status"])
    parser.add_argument("urls", nargs="+")
    parser.add_argument("--idle", type=int, default=200)
    parser.add_argument("--slow", type=int, default=30)
    parser.add_argument("--drip", type=float, default=1.0)
    parser.add_argument("--requests", type=int, default=20)
    parser.add_argument("--max-seconds", type=float, default=2.0)
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--bytes", type=int, default=32769)
    parser.add_argument("--header", action="append", default=[])
    parser.add_argument("--raw-path")
    args = parser.parse_args()
    if args.mode == "ranges":
        return ranges(args.urls)
    if args.mode == "load":
        return load(args.urls[0], args.idle, args.slow, args.drip, args.requests,
                    args.max_seconds)
    if args.mode == "flood":
        return flood(args.urls[0], args.seconds)
    if args.mode == "oversize":
        return oversize(args.urls[0], args.bytes)
    return status(args.urls[0], args.header, args.raw_path)


if __name__ == "__main__":
    sys.exit(main())
