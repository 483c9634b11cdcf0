// The browser side of the web backends, linked into the program with --js-library.
//
// HTTP: every request is a fetch() kept in FLHTTP.requests under a number; the C++ side polls
// its state between frames (it never gets called back, so a dropped request is never touched)
// and a blocking call sleeps through Asyncify until the request settles. A body into a file is
// streamed chunk by chunk into the in-memory file system (MEMFS), at a temporary path the C++ side
// chose; the C++ side moves it into place when it is complete.
//
// Store: the persistent data folder lives in MEMFS while the page runs and is mirrored into the
// Origin Private File System (OPFS). A finished file is written to OPFS under ".incoming/" and
// moved to its place only when written whole, so an interrupted write is never found there; the
// page restores OPFS into MEMFS before the program starts (see app/web/flowlens-page.js), all but
// the bundles' bytes, which are read from OPFS when a bundle is loaded.

var FlowlensWeb = {
  $FLHTTP__deps: ['$FS'],
  $FLHTTP: {
    next: 1,
    requests: {},
    // The Content-Length of uncompressed HEAD answers, by address.
    identityLengths: {},
    // HttpResult, as platform/services/HttpResult.h numbers it.
    IN_PROGRESS: 0,
    SUCCESS: 1,
    CONNECTION_ERROR: 2,
    PROTOCOL_ERROR: 3,
    DATA_ERROR: 4,
    reasons: {
      400: 'Bad Request', 401: 'Unauthorized', 403: 'Forbidden', 404: 'Not Found',
      405: 'Method Not Allowed', 408: 'Request Timeout', 410: 'Gone', 429: 'Too Many Requests',
      500: 'Internal Server Error', 501: 'Not Implemented', 502: 'Bad Gateway',
      503: 'Service Unavailable', 504: 'Gateway Timeout',
    },
    hostAndPort: function(url) {
      var u = new URL(url, location.href);
      var port = u.port || (u.protocol === 'https:' ? '443' : '80');
      return { host: u.hostname.replace(/^\[|\]$/g, ''), port: port, origin: u.origin };
    },
    isLoopback: function(host) {
      return host === 'localhost' || host === '::1' || /^127\./.test(host);
    },
    settle: function(r, result, text) {
      if (r.done) return;
      r.done = true;
      r.result = result;
      r.error = text || '';
      r.clearTimers();
      if (r.stream) {
        try { FS.close(r.stream); } catch (e) {}
        r.stream = null;
      }
      var waiters = r.waiters;
      r.waiters = [];
      waiters.forEach(function(w) { w(); });
    },
    // What the browser hides behind "Failed to fetch": a server that is not there, or one that
    // answers but does not let this page read its answer (CORS). A no-cors request tells them
    // apart: it succeeds (with an opaque answer) when the server is there.
    explainFailure: function(r, url, elapsed) {
      var where = FLHTTP.hostAndPort(url);
      var refused = 'Failed to connect to ' + where.host + ' port ' + where.port + ' after ' +
                    Math.round(elapsed) + " ms: Couldn't connect to server";
      if (where.origin === location.origin) {
        FLHTTP.settle(r, FLHTTP.CONNECTION_ERROR, refused);
        return;
      }
      fetch(url, { method: 'HEAD', mode: 'no-cors', cache: 'no-store' }).then(function() {
        FLHTTP.settle(r, FLHTTP.CONNECTION_ERROR,
                      'The server ' + where.origin + ' answered, but does not allow this page (' +
                      location.origin + ') to read its answers (CORS): it must send ' +
                      '"Access-Control-Allow-Origin"');
      }, function() {
        FLHTTP.settle(r, FLHTTP.CONNECTION_ERROR, refused);
      });
    },
    // `range`, for a range of the resource: {offset, length, ifRange, acceptWhole}.
    start: function(url, head, tempPath, connectMs, totalMs, stallMs, stallRate, cap, capText,
                    range) {
      var id = FLHTTP.next++;
      var controller = new AbortController();
      var r = {
        done: false, result: FLHTTP.IN_PROGRESS, status: 0, error: '', headers: '',
        chunks: [], size: 0, received: 0, expected: 0, waiters: [], stream: null,
        abortText: null, timers: [],
        clearTimers: function() {
          r.timers.forEach(function(t) { clearTimeout(t); clearInterval(t); });
          r.timers = [];
        },
      };
      FLHTTP.requests[id] = r;
      var started = performance.now();
      var abortWith = function(text) {
        if (r.done) return;
        r.abortText = text;
        controller.abort();
        FLHTTP.settle(r, FLHTTP.CONNECTION_ERROR, text);
      };
      r.cancel = function() { abortWith('The request was cancelled'); };

      var parsed;
      try {
        parsed = new URL(url);
      } catch (e) {
        FLHTTP.settle(r, FLHTTP.CONNECTION_ERROR, 'URL rejected: Malformed input to a URL function');
        return id;
      }
      if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') {
        FLHTTP.settle(r, FLHTTP.CONNECTION_ERROR,
                      'Protocol "' + parsed.protocol.replace(/:$/, '') +
                      '" not supported or disabled in libcurl');
        return id;
      }
      if (location.protocol === 'https:' && parsed.protocol === 'http:' &&
          !FLHTTP.isLoopback(parsed.hostname.replace(/^\[|\]$/g, ''))) {
        FLHTTP.settle(r, FLHTTP.CONNECTION_ERROR,
                      'Blocked: this page came over https and the browser loads nothing from ' +
                      'the http address ' + url + ' (mixed content): serve the datasets over https');
        return id;
      }
      if (tempPath) {
        try {
          r.stream = FS.open(tempPath, 'w');
        } catch (e) {
          FLHTTP.settle(r, FLHTTP.DATA_ERROR, 'Cannot write ' + tempPath + ': ' + e);
          return id;
        }
      }
      // A stall: less than stallRate bytes a second over the last stallSeconds seconds, checked
      // once a second from the first byte of the header on.
      var stallSeconds = Math.max(1, Math.ceil(stallMs / 1000));
      var history = [];
      var armStall = function() {
        var ticker = setInterval(function() {
          history.push(r.received);
          if (history.length > stallSeconds) {
            var moved = r.received - history[history.length - 1 - stallSeconds];
            if (moved < stallRate * stallSeconds) {
              abortWith('Operation too slow. Less than ' + stallRate +
                        ' bytes/sec transferred the last ' + stallSeconds + ' seconds');
            }
          }
        }, 1000);
        history.push(r.received);
        r.timers.push(ticker);
      };
      var connectTimer = setTimeout(function() {
        abortWith('Connection timed out after ' + Math.round(performance.now() - started) +
                  ' milliseconds');
      }, connectMs);
      r.timers.push(connectTimer);
      // 0: no limit on the whole request (the stall rule still holds).
      if (totalMs > 0) {
        r.timers.push(setTimeout(function() {
          abortWith('Operation timed out after ' + Math.round(performance.now() - started) +
                    ' milliseconds with ' + r.received + ' bytes received');
        }, totalMs));
      }

      var fields = {};
      if (range) {
        fields['Range'] = 'bytes=' + range.offset + '-' + (range.offset + range.length - 1);
        if (range.ifRange) fields['If-Range'] = range.ifRange;
      }
      fetch(url, { method: head ? 'HEAD' : 'GET', signal: controller.signal, cache: 'no-store',
                   redirect: 'follow', headers: fields })
        .then(function(response) {
          clearTimeout(connectTimer);
          if (r.done) return;
          r.status = response.status;
          var lines = [];
          response.headers.forEach(function(value, name) { lines.push(name + ': ' + value); });
          r.headers = lines.join('\n');
          if (range && response.status < 400) {
            var refused = null;
            if (response.status === 200 && !range.acceptWhole) {
              // Not a byte of a whole resource is read when a range was asked for.
              refused = 'The server sent the whole file, not the range asked for';
            } else if (response.status === 206) {
              // The range asked for, or shortened to the resource's end.
              var given = response.headers.get('content-range') || '';
              var parts = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(given);
              var askedLast = range.offset + range.length - 1;
              var first = parts ? Number(parts[1]) : -1;
              var last = parts ? Number(parts[2]) : -1;
              var total = parts ? Number(parts[3]) : -1;
              if (!parts || first !== range.offset || last < first || last >= total ||
                  (last !== askedLast && !(last < askedLast && last === total - 1))) {
                refused = 'The server sent "' + given + '" for the ' + range.length +
                          ' bytes from byte ' + range.offset;
              } else {
                r.rangeLength = last - first + 1;
              }
            }
            if (refused) {
              r.abortText = refused;
              controller.abort();
              FLHTTP.settle(r, FLHTTP.DATA_ERROR, refused);
              return;
            }
          }
          var length = Number(response.headers.get('content-length'));
          var declared = isFinite(length) && length > 0 ? length : 0;
          // The body read here is decoded: a compressed answer's Content-Length counts the bytes
          // on the wire, not these. Its decoded size is what a HEAD for the address answered
          // uncompressed (the size query before a download), or unknown.
          var encoding = (response.headers.get('content-encoding') || 'identity').toLowerCase();
          if (head && encoding === 'identity' && response.ok && declared > 0) {
            FLHTTP.identityLengths[url] = declared;
          }
          r.expected = encoding === 'identity' ? declared : (FLHTTP.identityLengths[url] || 0);
          if (!head && cap > 0 && r.expected > cap) {
            r.abortText = capText;
            controller.abort();
            FLHTTP.settle(r, FLHTTP.DATA_ERROR, capText);
            return;
          }
          var finish = function() {
            if (range && response.status === 206 && r.received !== r.rangeLength) {
              // A range cut short without a length to tell: a cut download.
              FLHTTP.settle(r, FLHTTP.CONNECTION_ERROR,
                            "The server's answer ended after " + r.received + ' of the ' +
                            r.rangeLength + ' bytes asked for');
            } else if (response.status >= 400) {
              FLHTTP.settle(r, FLHTTP.PROTOCOL_ERROR,
                            'HTTP/1.1 ' + response.status + ' ' +
                            (response.statusText || FLHTTP.reasons[response.status] || ''));
            } else {
              FLHTTP.settle(r, FLHTTP.SUCCESS, '');
            }
          };
          if (head || !response.body) {
            finish();
            return;
          }
          armStall();
          var reader = response.body.getReader();
          var pump = function() {
            return reader.read().then(function(part) {
              if (r.done) return;
              if (part.done) {
                finish();
                return;
              }
              var chunk = part.value;
              r.received += chunk.length;
              // More than declared: a compressed answer whose coding this page may not read (a
              // server on another origin that does not expose Content-Encoding).
              if (r.expected > 0 && r.received > r.expected) r.expected = 0;
              if (cap > 0 && r.received > cap) {
                r.abortText = capText;
                controller.abort();
                r.chunks = [];
                r.size = 0;
                FLHTTP.settle(r, FLHTTP.DATA_ERROR, capText);
                return;
              }
              if (r.stream) {
                try {
                  FS.write(r.stream, chunk, 0, chunk.length);
                } catch (e) {
                  r.abortText = 'Cannot write ' + tempPath + ': ' + e;
                  controller.abort();
                  FLHTTP.settle(r, FLHTTP.DATA_ERROR, r.abortText);
                  return;
                }
              } else {
                r.chunks.push(chunk);
                r.size += chunk.length;
              }
              return pump();
            });
          };
          return pump();
        })
        .catch(function(error) {
          if (r.done) return;
          if (r.status !== 0) {
            // The body broke off after the header.
            FLHTTP.settle(r, FLHTTP.CONNECTION_ERROR,
                          'Transferred a partial file: ' + r.received + ' bytes received' +
                          (r.expected ? ' of ' + r.expected : '') + ' (' + error.message + ')');
            return;
          }
          FLHTTP.explainFailure(r, url, performance.now() - started);
        });
      return id;
    },
    string: function(text) {
      var size = lengthBytesUTF8(text) + 1;
      var ptr = _malloc(size);
      stringToUTF8(text, ptr, size);
      return ptr;
    },
  },

  flowlens_http_start__deps: ['$FLHTTP'],
  flowlens_http_start: function(url, head, tempPath, connectMs, totalMs, stallMs, stallRate, cap,
                                capText) {
    return FLHTTP.start(UTF8ToString(url), head !== 0, tempPath ? UTF8ToString(tempPath) : null,
                        connectMs, totalMs, stallMs, stallRate, cap, UTF8ToString(capText));
  },
  flowlens_http_start_range__deps: ['$FLHTTP'],
  flowlens_http_start_range: function(url, offset, length, ifRange, acceptWhole, connectMs,
                                      totalMs, stallMs, stallRate, cap, capText) {
    return FLHTTP.start(UTF8ToString(url), false, null, connectMs, totalMs, stallMs, stallRate,
                        cap, UTF8ToString(capText),
                        { offset: offset, length: length, ifRange: UTF8ToString(ifRange),
                          acceptWhole: acceptWhole !== 0 });
  },
  flowlens_http_done__deps: ['$FLHTTP'],
  flowlens_http_done: function(id) {
    var r = FLHTTP.requests[id];
    return r && r.done ? 1 : 0;
  },
  // Sleeps (Asyncify) until the request has settled.
  flowlens_http_wait__deps: ['$FLHTTP', '$Asyncify'],
  flowlens_http_wait: function(id) {
    return Asyncify.handleSleep(function(wakeUp) {
      var r = FLHTTP.requests[id];
      if (!r || r.done) {
        wakeUp(0);
      } else {
        r.waiters.push(function() { wakeUp(0); });
      }
    });
  },
  flowlens_http_result__deps: ['$FLHTTP'],
  flowlens_http_result: function(id) { return FLHTTP.requests[id].result; },
  flowlens_http_status__deps: ['$FLHTTP'],
  flowlens_http_status: function(id) { return FLHTTP.requests[id].status; },
  flowlens_http_received__deps: ['$FLHTTP'],
  flowlens_http_received: function(id) { return FLHTTP.requests[id].received; },
  flowlens_http_expected__deps: ['$FLHTTP'],
  flowlens_http_expected: function(id) { return FLHTTP.requests[id].expected; },
  // Texts are handed over as malloc'ed UTF-8; the caller frees them.
  flowlens_http_error__deps: ['$FLHTTP'],
  flowlens_http_error: function(id) { return FLHTTP.string(FLHTTP.requests[id].error); },
  flowlens_http_headers__deps: ['$FLHTTP'],
  flowlens_http_headers: function(id) { return FLHTTP.string(FLHTTP.requests[id].headers); },
  flowlens_http_body_size__deps: ['$FLHTTP'],
  flowlens_http_body_size: function(id) { return FLHTTP.requests[id].size; },
  // Copies the body into `target` (body_size bytes) and lets go of the chunks.
  flowlens_http_take_body__deps: ['$FLHTTP'],
  flowlens_http_take_body: function(id, target) {
    var r = FLHTTP.requests[id];
    var at = target;
    r.chunks.forEach(function(chunk) { HEAPU8.set(chunk, at); at += chunk.length; });
    r.chunks = [];
  },
  flowlens_http_cancel__deps: ['$FLHTTP'],
  flowlens_http_cancel: function(id) {
    var r = FLHTTP.requests[id];
    if (r && !r.done) r.cancel();
  },
  flowlens_http_release__deps: ['$FLHTTP'],
  flowlens_http_release: function(id) {
    var r = FLHTTP.requests[id];
    if (r && !r.done) r.cancel();
    delete FLHTTP.requests[id];
  },

  // The store's mirror in OPFS. Operations run one after the other, in the order they were
  // asked for; Module.flowlensStoreIdle() resolves when all have run (the page and the tests
  // wait for it).
  $FLSTORE__deps: ['$FS'],
  $FLSTORE: {
    // A promise, made on first use (library objects are written out as source text).
    queue: null,
    pending: 0,
    failures: [],
    enqueue: function(what, work) {
      FLSTORE.pending++;
      FLSTORE.queue = (FLSTORE.queue || Promise.resolve()).then(work).catch(function(e) {
        var text = 'The browser store could not ' + what + ': ' + e;
        FLSTORE.failures.push(text);
        console.error(text);
      }).then(function() { FLSTORE.pending--; });
      Module['flowlensStoreIdle'] = function() { return FLSTORE.queue || Promise.resolve(); };
    },
    folderOf: function(root, parts, create) {
      var dir = Promise.resolve(root);
      parts.forEach(function(part) {
        dir = dir.then(function(d) { return d.getDirectoryHandle(part, { create: create }); });
      });
      return dir;
    },
    split: function(path) { return path.split('/').filter(function(p) { return p.length; }); },
    // The stored files the page left in OPFS only (its bundles), by path: an empty file stands
    // in their place in MEMFS, and their bytes are read from OPFS when a bundle is loaded.
    lazy: function() {
      if (!Module['flowlensStoreLazy']) Module['flowlensStoreLazy'] = {};
      return Module['flowlensStoreLazy'];
    },
    reads: {},
    nextRead: 1,
    // A folder's handle for reads, kept: each step of a path is a round trip to the browser.
    // `fresh` asks OPFS again (a kept handle fails once its folder was removed).
    folders: {},
    folder: function(parts, fresh) {
      var key = parts.join('/');
      if (fresh || !FLSTORE.folders[key]) {
        var found = navigator.storage.getDirectory().then(function(root) {
          return FLSTORE.folderOf(root, parts, false);
        });
        FLSTORE.folders[key] = found;
        found.catch(function() {
          if (FLSTORE.folders[key] === found) delete FLSTORE.folders[key];
        });
      }
      return FLSTORE.folders[key];
    },
    isBundle: function(path) { return /\.glb$/.test(path); },
    nodeOf: function(path) {
      try {
        return FS.lookupPath(path).node;
      } catch (e) {
        return null;
      }
    },
    // The store's reader, a worker: it reads a file whole with a synchronous access handle
    // (which only workers have), in half the time a File's arrayBuffer() takes on the page
    // (1.1 against 2.2 ms for a 0.75 MB bundle with the handles kept, measured in Chromium
    // 156), and hands the buffer over (transferred, not copied). Started with the store (see
    // flowlens_store_available); false where the browser has no workers or the page may not
    // start one, and then the page reads by itself, as it does for a file the worker cannot
    // read (a browser without synchronous handles).
    worker: null,
    workerReads: {},
    nextWorkerRead: 1,
    workerSource: function() {
      var folders = {};
      function folder(parts, fresh) {
        var key = parts.join('/');
        if (fresh || !folders[key]) {
          var found = navigator.storage.getDirectory().then(function(root) {
            return parts.reduce(function(dir, part) {
              return dir.then(function(d) { return d.getDirectoryHandle(part); });
            }, Promise.resolve(root));
          });
          folders[key] = found;
          found.catch(function() {
            if (folders[key] === found) delete folders[key];
          });
        }
        return folders[key];
      }
      // A file's handle, kept as well (it names the path: a file moved onto it since is read).
      var files = {};
      function fileHandle(parts, name, fresh) {
        var key = parts.concat([name]).join('/');
        if (fresh || !files[key]) {
          var found = folder(parts, fresh).then(function(dir) { return dir.getFileHandle(name); });
          files[key] = found;
          found.catch(function() {
            if (files[key] === found) delete files[key];
          });
        }
        return files[key];
      }
      function read(parts, name, fresh) {
        return fileHandle(parts, name, fresh).then(function(file) {
          return file.createSyncAccessHandle();
        }).then(function(access) {
          try {
            var size = access.getSize();
            // Browsers of 2022 made these calls asynchronous: the page reads by itself there.
            if (typeof size !== 'number') throw new Error('asynchronous access handles');
            var buffer = new ArrayBuffer(size);
            var got = access.read(new Uint8Array(buffer), { at: 0 });
            if (got !== size) throw new Error('read ' + got + ' of ' + size + ' bytes');
            return buffer;
          } finally {
            access.close();
          }
        });
      }
      onmessage = function(e) {
        var m = e.data;
        if (typeof FileSystemSyncAccessHandle === 'undefined') {
          postMessage({ id: m.id, error: 'no synchronous access handles' });
          return;
        }
        // A kept handle fails once its file or folder was removed: asked for afresh then.
        read(m.parts, m.name, false).catch(function() {
          return read(m.parts, m.name, true);
        }).then(function(buffer) {
          postMessage({ id: m.id, buffer: buffer }, [buffer]);
        }, function(err) {
          postMessage({ id: m.id, error: String(err) });
        });
      };
    },
    startWorker: function() {
      if (FLSTORE.worker !== null || typeof Worker === 'undefined' || typeof Blob === 'undefined') {
        return;
      }
      try {
        var source = '(' + FLSTORE.workerSource.toString() + ')();';
        var url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
        FLSTORE.worker = new Worker(url);
        URL.revokeObjectURL(url);
      } catch (e) {
        FLSTORE.worker = false; // a page whose policy forbids it
        return;
      }
      FLSTORE.worker.onmessage = function(e) {
        var wait = FLSTORE.workerReads[e.data.id];
        delete FLSTORE.workerReads[e.data.id];
        if (!wait) return;
        if (e.data.buffer) wait.resolve(e.data.buffer);
        else wait.reject(e.data.error);
      };
      FLSTORE.worker.onerror = function() {
        // A worker that cannot run: every read waiting on it, and every later one, is the
        // page's.
        var waits = FLSTORE.workerReads;
        FLSTORE.workerReads = {};
        FLSTORE.worker = false;
        Object.keys(waits).forEach(function(id) { waits[id].reject('the reader stopped'); });
      };
    },
    // The whole file `name` in the folder `parts` of OPFS, read by the worker: a promise of an
    // ArrayBuffer, rejected when the worker cannot read it (the page then tries itself, and
    // its failure is the one reported).
    readInWorker: function(parts, name) {
      FLSTORE.startWorker();
      if (!FLSTORE.worker) return Promise.reject('no reader');
      var id = FLSTORE.nextWorkerRead++;
      return new Promise(function(resolve, reject) {
        FLSTORE.workerReads[id] = { resolve: resolve, reject: reject };
        FLSTORE.worker.postMessage({ id: id, parts: parts, name: name });
      });
    },
  },
  flowlens_store_available__deps: ['$FLSTORE'],
  flowlens_store_available: function() {
    var available = typeof navigator !== 'undefined' && navigator.storage &&
                    navigator.storage.getDirectory;
    // The reader starts now, so that the first load does not wait for it.
    if (available) FLSTORE.startWorker();
    return available ? 1 : 0;
  },
  // Whether the browser keeps the store when space runs short: 1 it does, 0 it may clear it, -1
  // not known, or nothing is saved for it to keep (asked once a dataset is stored, at the start
  // for one stored earlier; the answer comes a moment later).
  flowlens_store_persistent__deps: ['$FLSTORE'],
  flowlens_store_persistent: function() {
    var stored = FLSTORE.persistAsked || Object.keys(FLSTORE.lazy()).length > 0;
    if (!stored) return -1;
    if (FLSTORE.persistent === undefined) {
      FLSTORE.persistent = -1;
      if (navigator.storage && navigator.storage.persisted) {
        navigator.storage.persisted().then(function(kept) {
          if (FLSTORE.persistent === -1) FLSTORE.persistent = kept ? 1 : 0;
        }, function() {});
      }
    }
    return FLSTORE.persistent;
  },
  flowlens_store_persist__deps: ['$FLSTORE'],
  flowlens_store_persist: function(pathPtr) {
    var path = UTF8ToString(pathPtr);
    var bytes;
    try {
      bytes = FS.readFile(path);
    } catch (e) {
      return;
    }
    // Written anew in MEMFS: its bytes are these now.
    delete FLSTORE.lazy()[path];
    var node = FLSTORE.nodeOf(path);
    FLSTORE.enqueue('keep ' + path, function() {
      return navigator.storage.getDirectory().then(function(root) {
        var parts = FLSTORE.split(path);
        var name = parts.pop();
        var incomingName = Date.now().toString(36) + '-' + Math.random().toString(36).slice(2);
        return FLSTORE.folderOf(root, ['.incoming'], true).then(function(incoming) {
          return incoming.getFileHandle(incomingName, { create: true }).then(function(file) {
            return file.createWritable().then(function(w) {
              return w.write(bytes).then(function() { return w.close(); });
            }).then(function() {
              return FLSTORE.folderOf(root, parts, true).then(function(folder) {
                return file.move(folder, name);
              });
            });
          });
        });
      }).then(function() {
        // A bundle kept in OPFS needs no copy in MEMFS: it is read from OPFS when it is loaded,
        // as after a reload. Only while the file is still the one written (SystemFiles writes
        // by a rename, so a later write is another node, with its own persist queued).
        if (FLSTORE.isBundle(path) && node && FLSTORE.nodeOf(path) === node) {
          FS.writeFile(path, new Uint8Array(0));
          FLSTORE.lazy()[path] = true;
        }
        // The first dataset saved: the browser is asked to keep the store rather than clear it
        // when space runs short (the information page says whether it does).
        if (FLSTORE.isBundle(path) && !FLSTORE.persistAsked && navigator.storage &&
            navigator.storage.persist) {
          FLSTORE.persistAsked = true;
          navigator.storage.persist().then(function(granted) {
            FLSTORE.persistent = granted ? 1 : 0;
            if (Module['onStorePersistence']) Module['onStorePersistence'](granted);
          }, function() {});
        }
      });
    });
  },
  flowlens_store_remove__deps: ['$FLSTORE'],
  flowlens_store_remove: function(pathPtr) {
    var path = UTF8ToString(pathPtr);
    delete FLSTORE.lazy()[path];
    FLSTORE.enqueue('remove ' + path, function() {
      return navigator.storage.getDirectory().then(function(root) {
        var parts = FLSTORE.split(path);
        var name = parts.pop();
        return FLSTORE.folderOf(root, parts, false).then(function(folder) {
          return folder.removeEntry(name);
        }).catch(function(e) {
          if (e && e.name === 'NotFoundError') return;
          throw e;
        });
      });
    });
  },

  flowlens_store_is_lazy__deps: ['$FLSTORE'],
  flowlens_store_is_lazy: function(pathPtr) {
    return FLSTORE.lazy()[UTF8ToString(pathPtr)] ? 1 : 0;
  },
  // Reads a file of OPFS whole into a buffer of the page; the program copies it into its memory
  // once (flowlens_store_read_take). The store's reader worker reads it (FLSTORE.readInWorker);
  // where it cannot, the page reads the file itself. In the store's queue: after the writes
  // asked for before, so that a file is read as the last write left it, and before the later
  // ones, which the worker's lock on the file would make fail.
  flowlens_store_read_start__deps: ['$FLSTORE'],
  flowlens_store_read_start: function(pathPtr) {
    var path = UTF8ToString(pathPtr);
    var id = FLSTORE.nextRead++;
    var read = FLSTORE.reads[id] = { state: 0, bytes: null, error: '' };
    var parts = FLSTORE.split(path);
    var name = parts.pop();
    var attempt = function(fresh) {
      return FLSTORE.folder(parts, fresh).then(function(folder) {
        return folder.getFileHandle(name);
      }).then(function(handle) {
        return handle.getFile();
      }).then(function(file) {
        return file.arrayBuffer();
      });
    };
    var work = function() {
      return FLSTORE.readInWorker(parts, name).catch(function() {
        return attempt(false).catch(function() { return attempt(true); });
      }).then(function(buffer) {
        read.bytes = new Uint8Array(buffer);
        read.state = 1;
      }, function(e) {
        read.error = 'Cannot read ' + path + ' from the browser store: ' + e;
        read.state = -1;
      });
    };
    FLSTORE.enqueue('read ' + path, work);
    return id;
  },
  flowlens_store_read_state__deps: ['$FLSTORE'],
  flowlens_store_read_state: function(id) {
    var read = FLSTORE.reads[id];
    return read ? read.state : -1;
  },
  flowlens_store_read_size__deps: ['$FLSTORE'],
  flowlens_store_read_size: function(id) {
    var read = FLSTORE.reads[id];
    return read && read.bytes ? read.bytes.length : 0;
  },
  flowlens_store_read_take__deps: ['$FLSTORE'],
  flowlens_store_read_take: function(id, target) {
    var read = FLSTORE.reads[id];
    if (read && read.bytes) {
      HEAPU8.set(read.bytes, target);
      read.bytes = null;
    }
  },
  flowlens_store_read_error__deps: ['$FLSTORE', '$FLHTTP'],
  flowlens_store_read_error: function(id) {
    var read = FLSTORE.reads[id];
    return FLHTTP.string(read ? read.error : 'The browser store read ' + id + ' is unknown');
  },
  flowlens_store_read_release__deps: ['$FLSTORE'],
  flowlens_store_read_release: function(id) {
    // A read still running finds no entry and keeps nothing.
    delete FLSTORE.reads[id];
  },

  // The page's side of the program.
  // navigator.onLine, kept from the page's "online" and "offline" events (which come whenever it
  // changes) rather than read from the navigator every frame.
  $FLONLINE: { known: false, online: true },
  flowlens_online__deps: ['$FLONLINE'],
  flowlens_online: function() {
    if (!FLONLINE.known) {
      FLONLINE.known = true;
      var follow = function() { FLONLINE.online = navigator.onLine; };
      window.addEventListener('online', follow);
      window.addEventListener('offline', follow);
      follow();
    }
    return FLONLINE.online ? 1 : 0;
  },
  // The element's size on the page in CSS pixels and the screen's pixel density, into three
  // doubles at `out`. Measuring the element makes the browser lay the page out, which costs more
  // than the rest of a frame: it is measured again only once the page says it may have changed
  // (the window resized or turned, the element resized, a new pixel density).
  $FLPAGE: { selector: 0, element: null, stale: true, width: 0, height: 0, ratio: 1 },
  flowlens_page_size__deps: ['$FLPAGE'],
  flowlens_page_size: function(selector, out) {
    var p = FLPAGE;
    if (p.selector !== selector) {
      p.selector = selector;
      p.element = document.querySelector(UTF8ToString(selector));
      p.stale = true;
      var stale = function() { p.stale = true; };
      if (!p.listening) {
        p.listening = true;
        window.addEventListener('resize', stale);
        window.addEventListener('orientationchange', stale);
        if (window.visualViewport) window.visualViewport.addEventListener('resize', stale);
      }
      if (p.observer) p.observer.disconnect();
      p.observer = typeof ResizeObserver === 'function' ? new ResizeObserver(stale) : null;
      p.noticesObserved = false;
      if (p.observer && p.element) p.observer.observe(p.element);
    }
    if (p.stale || !p.observer) {
      var rect = p.element ? p.element.getBoundingClientRect() : { width: 0, height: 0 };
      p.width = rect.width;
      p.height = rect.height;
      p.ratio = window.devicePixelRatio || 1;
      // What the device covers (a notch, the gesture bar), from the page's probe that is padded
      // by the browser's safe-area insets (index.html's #safe-area).
      var probe = document.getElementById('safe-area');
      var style = probe && window.getComputedStyle ? window.getComputedStyle(probe) : null;
      var inset = function(side) {
        var v = style ? parseFloat(style['padding' + side]) : 0;
        return isFinite(v) && v > 0 ? v : 0;
      };
      p.insets = [inset('Left'), inset('Top'), inset('Right'), inset('Bottom')];
      // The page's notices stand at the top of the safe area (index.html's #notices): the app
      // keeps clear of them as of a notch.
      var notices = document.getElementById('notices');
      if (notices) {
        p.insets[1] += notices.getBoundingClientRect().height;
        if (!p.noticesObserved && p.observer) {
          p.noticesObserved = true;
          p.observer.observe(notices);
        }
      }
      p.stale = false;
      // A new density (the page zoomed, the window moved to another screen) may come without
      // a resize.
      if (window.matchMedia) {
        if (p.density) p.density.removeEventListener('change', p.onDensity);
        p.onDensity = function() { p.stale = true; };
        p.density = window.matchMedia('(resolution: ' + p.ratio + 'dppx)');
        p.density.addEventListener('change', p.onDensity);
      }
    }
    HEAPF64[out >> 3] = p.width;
    HEAPF64[(out >> 3) + 1] = p.height;
    HEAPF64[(out >> 3) + 2] = p.ratio;
    for (var i = 0; i < 4; ++i) HEAPF64[(out >> 3) + 3 + i] = p.insets[i];
  },
  flowlens_open_tab: function(url) {
    var opened = window.open(UTF8ToString(url), '_blank', 'noopener');
    // With "noopener" the browser gives back null even when the tab opened.
    return opened === undefined ? 0 : 1;
  },
  // The page's locale as "<decimal>\n<group>" (malloc'ed; the caller frees it), as the page
  // found it while the program arrived (flowlens-page.js); '.' and ',' on a page that did not.
  flowlens_page_number_format__deps: ['$FLHTTP'],
  flowlens_page_number_format: function() {
    var format = Module['flowlensNumberFormat'];
    return FLHTTP.string(typeof format === 'string' ? format : '.\n,');
  },
  // Hands a finished screenshot (a PNG in MEMFS) to the page.
  flowlens_screenshot_taken: function(pathPtr) {
    var path = UTF8ToString(pathPtr);
    if (Module['onScreenshot']) Module['onScreenshot'](path, FS.readFile(path));
  },
  flowlens_run_finished: function(exitCode) {
    if (Module['onRunFinished']) Module['onRunFinished'](exitCode);
  },
  // Sleeps (Asyncify) until the browser has run its pending tasks: a message to ourselves, which
  // the browser queues behind the fetch and timer callbacks that are due, without the 4 ms clamp
  // of nested timers. With `frame` set, until the next animation frame instead.
  flowlens_yield__deps: ['$Asyncify'],
  flowlens_yield: function(frame) {
    return Asyncify.handleSleep(function(wakeUp) {
      if (frame) {
        requestAnimationFrame(function() { wakeUp(0); });
        return;
      }
      if (!Module.flowlensChannel) {
        Module.flowlensChannel = new MessageChannel();
        Module.flowlensWaiters = [];
        Module.flowlensChannel.port1.onmessage = function() {
          var w = Module.flowlensWaiters.shift();
          if (w) w();
        };
      }
      Module.flowlensWaiters.push(function() { wakeUp(0); });
      Module.flowlensChannel.port2.postMessage(0);
    });
  },
};

mergeInto(LibraryManager.library, FlowlensWeb);
