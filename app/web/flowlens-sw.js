// The page's service worker: it keeps this build's files (the page, its script, the program and
// its data, the manifest and icons) in one cache of the browser, so that flowlens starts without
// a network, and starts at once with one; the tracker's module joins them once it is used.
//
//   - Installing fetches every file afresh into a cache named after the build's version (its
//     files' content-hashed names, written here by the build, cmake/web-site.mjs); the cache is
//     used only once it holds all of them, and the caches of earlier builds go when it takes
//     over: a build is never served mixed with another.
//   - The hashed files come from the cache (their names change with their content). The page
//     itself, its config file (flowlens-config.json) and the files loaded by a fixed name come
//     from the network while it answers, and from the cache when it does not (the page that
//     goes with the cached files; the last config file seen).
//   - Everything else (the datasets, whose store is the app's own, a script's files) goes to the
//     network as if there were no worker.
'use strict';

var VERSION = '__FLOWLENS_VERSION__';
var FILES = '__FLOWLENS_FILES__';
// Kept once the page asks for them, by their fixed names.
var ON_USE = '__FLOWLENS_ON_USE__';
var CACHE = 'flowlens-' + VERSION;
var CONFIG = 'flowlens-config.json';
var hashedName = /\.[0-9a-f]{16}\.[a-z]+$/;

function scoped(name) {
  return new URL(name, self.registration.scope).href;
}

self.addEventListener('install', function(event) {
  event.waitUntil(caches.open(CACHE).then(function(cache) {
    // A hashed file is its content, so the copy the page has just fetched serves (no second
    // download on a first visit); a file of a fixed name is asked for again, so that an older
    // copy does not get into this build's cache.
    return cache.addAll(FILES.map(function(name) {
      return new Request(scoped(name), { cache: hashedName.test(name) ? 'default' : 'no-cache' });
    }));
  }).then(function() { return self.skipWaiting(); }));
});

self.addEventListener('activate', function(event) {
  event.waitUntil(caches.keys().then(function(keys) {
    return Promise.all(keys.filter(function(key) {
      return key.indexOf('flowlens-') === 0 && key !== CACHE;
    }).map(function(key) { return caches.delete(key); }));
  }).then(function() { return self.clients.claim(); }));
});

// The network's answer, or the cache's when the network has none; a config file that comes is
// kept for the next start without one.
function networkFirst(request, cachedAs, keep) {
  return fetch(request).then(function(response) {
    if (keep && response.ok) {
      var copy = response.clone();
      caches.open(CACHE).then(function(cache) { cache.put(cachedAs, copy); });
    }
    return response;
  }, function(error) {
    return caches.open(CACHE).then(function(cache) { return cache.match(cachedAs); })
      .then(function(cached) {
        if (cached) return cached;
        throw error;
      });
  });
}

self.addEventListener('fetch', function(event) {
  var request = event.request;
  if (request.method !== 'GET') return;
  var url = new URL(request.url);
  var scope = self.registration.scope;
  if (url.href.indexOf(scope) !== 0) return;
  var name = url.pathname.slice(new URL(scope).pathname.length);
  if (request.mode === 'navigate' || name === '' || name === 'index.html') {
    event.respondWith(networkFirst(request, scoped('index.html'), false));
  } else if (name === CONFIG) {
    event.respondWith(networkFirst(request, scoped(CONFIG), true));
  } else if (FILES.indexOf(name) >= 0 && hashedName.test(name)) {
    event.respondWith(caches.open(CACHE).then(function(cache) {
      return cache.match(scoped(name));
    }).then(function(cached) { return cached || fetch(request); }));
  } else if (FILES.indexOf(name) >= 0) {
    event.respondWith(networkFirst(request, scoped(name), false));
  } else if (ON_USE.indexOf(name) >= 0) {
    event.respondWith(networkFirst(request, scoped(name), true));
  }
});
