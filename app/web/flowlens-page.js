// The page around the program: reads the page's address, restores the store from the Origin
// Private File System, fetches a script when one is named, and starts the program.
//
//   index.html                               the app, interactive: the device's AR where the
//                                            browser offers a session ("Start AR"), else the
//                                            camera picture; the datasets in datasets/ beside
//                                            the page, or where flowlens-config.json says
//   index.html?datasets=URL                  ... against another dataset directory (relative
//                                            to the page, or a whole address)
//   index.html?script=URL&datasets=URL       a scripted run, as `flowlens run --script`
//   further parameters: offline=1, decimal=, (or .), size=540x960, desktop=1, research=URL and
//                                            institution=URL (the explanation page's links),
//                                            point-budget=M (millions of points a frame, 0:
//                                            all; 2 by default), step-memory=MB
//   xr=1                                     the phone's AR (WebXR) also in a scripted run; in a
//                                            browser without an AR session, the camera (below);
//                                            xr=0: the simulated world (as a scripted run)
//   camera=1                                 the camera picture (getUserMedia) with the marker
//                                            tracker in a worker, as `flowlens run --camera`
//   intrinsics=URL                           ... with the camera's calibration file
//   marker=1                                 the marker, full-screen, for a second device to
//                                            show while a phone tracks it
//   markers=room                             the simulated room's block markers instead of the
//                                            phone marker (flowlens marker --marker phone) for
//                                            the camera paths and marker=1
//
// What the program prints goes to the page and the console; its log lines go to the console.
// window.flowlens holds what a test reads: output lines, screenshots (PNG bytes by name), the
// exit code of a scripted run, and the start-up times.
(function() {
  'use strict';
  var params = new URLSearchParams(location.search);
  var output = document.getElementById('output');
  var status = document.getElementById('status');
  var state = window.flowlens = Object.assign(window.flowlens || {}, {
    output: [], log: [], screenshots: {}, exitCode: null, error: null,
    firstMenuFrameMs: null, firstPointsFrameMs: null, storeRestoreMs: null, storeFailures: [],
    screen: null, screenSizes: [], hint: '', tracking: null, logTimes: [],
  });
  var hint = document.getElementById('hint');
  // The page's own hints, apart from the app's texts.
  function showHint(text) {
    state.hint = text;
    hint.textContent = text;
  }

  function show(text) {
    state.output.push(text);
    output.textContent += text + '\n';
    output.scrollTop = output.scrollHeight;
    console.log(text);
  }
  function fail(text) {
    state.error = text;
    document.body.classList.add('finished');
    status.textContent = text;
    console.error(text);
  }

  // Restores the mirrored store from OPFS into the program's file system: the folders, and the
  // small files (descriptions, settings) with their bytes. A bundle (".glb") is only listed: an
  // empty file stands in its place, and the program reads its bytes from OPFS when it loads it
  // (a phone's store can hold more than the page should copy at every start). A file under
  // ".incoming" is one whose write did not finish: it is dropped.
  // The OPFS walk starts with the page, beside the program's download and compile, and gives
  // what it found (folders, bundles to list, small files with their bytes); restoreStore writes
  // that into the program's file system once it runs.
  function readStore() {
    if (!navigator.storage || !navigator.storage.getDirectory) {
      return Promise.resolve([]);
    }
    var found = [];
    function walk(dir, path) {
      var entries = [];
      var it = dir.entries();
      function next() {
        return it.next().then(function(step) {
          if (step.done) return;
          entries.push(step.value);
          return next();
        });
      }
      return next().then(function() {
        return entries.reduce(function(chain, entry) {
          var name = entry[0], handle = entry[1];
          var full = path + '/' + name;
          return chain.then(function() {
            if (handle.kind === 'directory') {
              if (path === '' && name === '.incoming') {
                return dir.removeEntry(name, { recursive: true });
              }
              found.push({ folder: full });
              return walk(handle, full);
            }
            if (/\.glb$/.test(name)) {
              found.push({ bundle: full });
              return;
            }
            return handle.getFile().then(function(file) { return file.arrayBuffer(); })
              .then(function(buffer) { found.push({ file: full, bytes: new Uint8Array(buffer) }); });
          });
        }, Promise.resolve());
      });
    }
    var t0 = performance.now();
    return navigator.storage.getDirectory().then(function(root) { return walk(root, ''); })
      .then(function() { state.storeRestoreMs = performance.now() - t0; })
      .catch(function(e) { console.error('The browser store could not be read: ' + e); })
      .then(function() { return found; });
  }
  function restoreStore(FS, found) {
    var lazy = Module.flowlensStoreLazy = Module.flowlensStoreLazy || {};
    found.forEach(function(entry) {
      if (entry.folder) {
        FS.mkdirTree(entry.folder);
      } else if (entry.bundle) {
        FS.writeFile(entry.bundle, new Uint8Array(0));
        lazy[entry.bundle] = true;
      } else {
        FS.writeFile(entry.file, entry.bytes);
      }
    });
  }

  // The page's own settings, from flowlens-config.json beside it (optional): "datasets" (the
  // dataset directory, relative to the file), "researchGroup" and "institution" (the explanation
  // page's links). The address's parameters go before it. A file that cannot be read as such is
  // said in the hint line, and the page's defaults hold.
  var configFile = 'flowlens-config.json';
  function fetchConfig() {
    return fetch(configFile, { cache: 'no-cache' }).then(function(response) {
      if (response.status === 404) return {};
      if (!response.ok) throw new Error('HTTP ' + response.status);
      return response.json().then(function(config) {
        if (!config || typeof config !== 'object' || Array.isArray(config)) {
          throw new Error('it holds no settings object');
        }
        return config;
      });
    }).catch(function(e) {
      showHint(configFile + ' could not be read (' + (e.message || e) + '): the page\'s ' +
               'defaults hold');
      return {};
    });
  }
  // An address as the page was given it, relative to the page (or the config file) or whole.
  function address(value, base) {
    if (typeof value !== 'string' || value === '') return null;
    try {
      return new URL(value, base).href;
    } catch (e) {
      return value;
    }
  }

  function programArguments(config) {
    var args = [];
    var configBase = new URL(configFile, location.href).href;
    // Without one given, the datasets/ folder beside the page.
    var datasets = address(params.get('datasets'), location.href) ||
                   address(config.datasets, configBase) || address('datasets/', location.href);
    args.push('--datasets', datasets);
    var research = address(params.get('research'), location.href) ||
                   address(config.researchGroup, configBase);
    if (research) args.push('--research-group', research);
    var institution = address(params.get('institution'), location.href) ||
                      address(config.institution, configBase);
    if (institution) args.push('--institution', institution);
    if (params.get('offline') === '1') args.push('--offline');
    if (params.get('decimal')) args.push('--decimal', params.get('decimal'));
    if (params.get('point-budget')) args.push('--point-budget', params.get('point-budget'));
    if (params.get('step-memory')) args.push('--step-memory', params.get('step-memory'));
    // A fixed frame size; without it the frame follows the page (and in an AR session the
    // session's view), turned or resized.
    if (params.get('size')) args.push('--size', params.get('size'));
    if (params.get('desktop') === '1') args.push('--desktop');
    else if (!hasBackKey()) args.push('--back-control');
    if (state.tracking === 'xr') args.push('--xr');
    if (state.tracking === 'camera') args.push('--camera');
    if (params.get('marker') === '1') args.push('--show-marker');
    if (params.get('markers')) args.push('--marker', params.get('markers'));
    return args;
  }

  // Whether the device gives the user a back of its own: a browser tab has its back button or
  // gesture (mapped onto the app's back key below), and so has Android started from the home
  // screen; an app started from an iPhone's home screen has none, and gets "Back" buttons.
  function hasBackKey() {
    var standalone = window.matchMedia && window.matchMedia('(display-mode: standalone)').matches;
    return !standalone || /Android/i.test(navigator.userAgent);
  }

  // The browser's history follows the app: one entry for a page the back key leaves (a mode,
  // the information page) over the menu's. The browser's back (Android's back gesture) is then
  // the app's back key there, and from the menu it leaves the page. When the app goes back by
  // itself (its back key, a "Back" button), the page drops the entry it pushed. The history goes
  // back asynchronously: one change at a time, so that an entry pushed meanwhile is not the one
  // that goes.
  var back = { entries: 0, want: 0, going: false, pressed: false };
  function syncHistory() {
    if (back.going || back.pressed || params.get('desktop') === '1') return;
    if (back.want > back.entries) {
      history.pushState({ flowlens: back.want }, '');
      back.entries = back.want;
    } else if (back.want < back.entries) {
      back.going = true;
      history.back();
    }
  }
  function followBackDepth(depth) {
    state.backDepth = depth;
    back.want = depth;
    // The app answered the browser's back.
    back.pressed = false;
    syncHistory();
  }
  window.addEventListener('popstate', function() {
    back.entries = 0;
    if (back.going) {
      back.going = false;
    } else if (back.want > 0 && Module._flowlens_press_back) {
      // The user went back: the app's back key, and the app says where it went.
      back.pressed = true;
      Module._flowlens_press_back();
    }
    syncHistory();
  });

  function fetchText(url, what) {
    if (!url) return Promise.resolve(null);
    return fetch(url, { cache: 'no-store' }).then(function(response) {
      if (!response.ok) {
        throw new Error(what + ' ' + url + ' could not be fetched: HTTP ' + response.status);
      }
      return response.text();
    });
  }

  // How marker mode finds the marker, by what the browser offers: an AR session (xr=1 where the
  // browser has "immersive-ar"), the camera picture with our tracker (camera=1, or xr=1 where
  // there is no AR session but a camera), or the simulated world.
  function chooseTracking() {
    var hasCamera = !!(navigator.mediaDevices && navigator.mediaDevices.getUserMedia);
    if (params.get('camera') === '1') return Promise.resolve('camera');
    if (params.get('xr') === '0') return Promise.resolve('simulated');
    if (params.get('xr') !== '1') {
      // Opened as it is on a phone (no script): the device's AR where the browser offers a
      // session, started with the "Start AR" button; the app's menu runs before it. Elsewhere
      // (an iPhone, a phone without AR, a desktop) marker mode finds the marker in the camera
      // picture, asked for when marker mode starts; a browser without a camera is told so there.
      if (params.get('script')) return Promise.resolve('simulated');
      var offered = navigator.xr && navigator.xr.isSessionSupported ?
        navigator.xr.isSessionSupported('immersive-ar').catch(function() { return false; }) :
        Promise.resolve(false);
      return offered.then(function(ar) { return ar ? 'xr' : 'camera'; });
    }
    var supported = navigator.xr && navigator.xr.isSessionSupported ?
      navigator.xr.isSessionSupported('immersive-ar').catch(function() { return false; }) :
      Promise.resolve(false);
    return supported.then(function(ar) {
      return ar ? 'xr' : hasCamera ? 'camera' : 'xr';
    });
  }

  // What the program's arguments need from the network (the script, the calibration file, the
  // config file) and from the browser (whether it offers AR, what its store holds) is asked for
  // at once, while the program itself arrives; only the store's writing into the program's file
  // system waits for the program.
  var storeFound = readStore();
  var beforeTheProgram = Promise.all([
    fetchText(params.get('script'), 'The script'),
    fetchText(params.get('intrinsics'), 'The calibration file'), chooseTracking(), fetchConfig(),
  ]);
  // A failure is reported once the program is there to be started (below), not as an unhandled
  // rejection meanwhile.
  beforeTheProgram.catch(function() {});

  var canvas = document.getElementById('canvas');
  var Module = window.Module = {
    canvas: canvas,
    noInitialRun: true,
    print: show,
    printErr: function(text) {
      state.log.push(text);
      state.logTimes.push(performance.now());
      console.warn(text);
    },
    onScreenshot: function(path, bytes) {
      state.screenshots[path.replace(/^.*\//, '')] = bytes;
    },
    // The app's screen in pixels, each time it changes (the first at the start).
    onScreenSize: function(width, height) {
      state.screen = { width: width, height: height };
      state.screenSizes.push(width + 'x' + height);
    },
    onBackDepth: followBackDepth,
    // The first frame the program drew with its UI, and the first with a dataset's points, for
    // the start-up times: since the page's navigation began (performance.now() counts from
    // there).
    onFirstDrawn: function(what) {
      if (what === 0) {
        state.firstMenuFrameMs = performance.now();
        registerServiceWorker();
      } else {
        state.firstPointsFrameMs = performance.now();
      }
    },
    // The first dataset saved: whether the browser keeps the store (navigator.storage.persist).
    onStorePersistence: function(granted) { state.storePersist = !!granted; },
    onRunFinished: function(code) {
      state.runFinishedMs = performance.now();
      state.exitCode = code;
      show('flowlens: exit code ' + code);
      document.body.classList.add('finished');
    },
    onAbort: function(what) { fail('flowlens stopped: ' + what); },
    // The marker's picture (PNG bytes), shown full-screen on white, its pixels kept sharp: a
    // screen as wide as the print would be (widthMetres) tracks as the print does.
    onShowPicture: function(png, widthMetres) {
      var url = URL.createObjectURL(new Blob([png], { type: 'image/png' }));
      var shown = document.createElement('img');
      shown.id = 'marker';
      shown.src = url;
      shown.alt = 'The marker, ' + Math.round(widthMetres * 1000) + ' mm wide when printed';
      shown.style.cssText = 'position: fixed; inset: 0; margin: auto; max-width: 92vmin; ' +
        'max-height: 92vmin; width: 92vmin; image-rendering: pixelated; z-index: 10;';
      document.body.style.background = '#fff';
      canvas.style.display = 'none';
      output.style.display = 'none';
      document.body.appendChild(shown);
      state.markerShown = true;
    },
    // A hint of the program's own ("" clears it).
    onHint: showHint,
    // Which way marker mode tracks the marker, as the program logs it.
    // It is not put in the notice bar: a line there for a moment would move the app's layout
    // down and back (the bar's height is kept clear); the log and the information page say it.
    onTrackingPath: function(text) { state.trackingPath = text; },
    // The camera of the camera path: starting, running, off, or why it failed.
    onCameraState: function(cameraState, error) {
      if (cameraState === 'failed') showHint(error);
      else if (cameraState === 'running' || cameraState === 'off') showHint('');
    },
    // With its camera picture (camera-access) the app's own tracker finds the markers, image
    // tracking or not.
    onXrStarted: function(imageTracking, cameraAccess) {
      state.xrImageTracking = imageTracking;
      document.getElementById('xr-status').textContent = imageTracking || cameraAccess ? '' :
          'This browser offers no image tracking: marker mode cannot find a marker here; ' +
          'overlap mode works';
    },
    // The user left the session: the program waits for a new one (onXrOffered comes next).
    onXrEnded: function() {
      state.xr = 'ended';
      state.xrSessionsEnded = (state.xrSessionsEnded || 0) + 1;
      document.getElementById('xr-status').textContent =
        'The AR session ended: "Start AR" starts a new one';
    },
    // The program is ready for an AR session: the button starts it (WebXR wants a user gesture).
    onXrOffered: function() {
      var button = document.getElementById('start-ar');
      var xrStatus = document.getElementById('xr-status');
      var offer = function(supported) {
        if (!supported) {
          xrStatus.textContent = 'This browser offers no AR session (WebXR "immersive-ar"): ';
          var plain = new URLSearchParams(location.search);
          plain.delete('xr');
          var link = document.createElement('a');
          link.href = location.pathname + (plain.toString() ? '?' + plain : '');
          link.textContent = 'open flowlens in the simulated world';
          xrStatus.appendChild(link);
          return;
        }
        button.style.display = 'block';
        button.onclick = function() {
          button.style.display = 'none';
          Module.flowlensXrStart().then(function() {
            state.xr = 'running';
          }, function(e) {
            state.xr = 'failed';
            xrStatus.textContent = 'The AR session did not start: ' + (e.message || e);
            // Another try, from another tap.
            button.style.display = 'block';
          });
        };
      };
      if (navigator.xr && navigator.xr.isSessionSupported) {
        navigator.xr.isSessionSupported('immersive-ar').then(offer, function() { offer(false); });
      } else {
        offer(false);
      }
    },
    onRuntimeInitialized: function() {
      var FS = Module.FS;
      Promise.all([storeFound, beforeTheProgram]).then(function(results) {
        restoreStore(FS, results[0]);
        var script = results[1][0];
        var intrinsics = results[1][1];
        state.tracking = results[1][2];
        var args = programArguments(results[1][3]);
        FS.mkdirTree('/run');
        if (script !== null) {
          FS.writeFile('/run/script.txt', script);
          args.unshift('--script', '/run/script.txt');
        }
        if (intrinsics !== null && state.tracking === 'camera') {
          FS.writeFile('/run/intrinsics.json', intrinsics);
          args.push('--intrinsics', '/run/intrinsics.json');
        }
        status.remove();
        Module.callMain(args);
      }).catch(function(e) { fail(String(e.message || e)); });
    },
  };
  state.storeIdle = function() {
    return Module.flowlensStoreIdle ? Module.flowlensStoreIdle() : Promise.resolve();
  };

  // The build's files by the names the program asks for: their content-hashed names and sizes
  // (index.html lists them, cmake/web-site.mjs), or the names themselves in a page without the
  // list (the bench's).
  var files = window.flowlensFiles || {};
  function located(name) {
    return files[name] ? files[name].name : name;
  }
  Module.locateFile = function(name, prefix) { return (prefix || '') + located(name); };

  // The loading's progress on the page: the bytes of the program and its data received, of what
  // the build says they are (decoded: a compressed transfer counts as its share of them).
  var loading = { wasm: 0, data: 0 };
  function showLoading() {
    if (!status.parentNode) return;
    var total = (files['flowlens.wasm'] ? files['flowlens.wasm'].size : 0) +
                (files['flowlens.data'] ? files['flowlens.data'].size : 0);
    var received = loading.wasm + loading.data;
    state.loadedBytes = received;
    if (total > 0) {
      var mb = function(bytes) { return (bytes / 1e6).toFixed(1); };
      status.textContent = 'Loading flowlens\u2026 ' + mb(Math.min(received, total)) + ' of ' +
                           mb(total) + ' MB';
    }
  }
  Module.setStatus = function() {
    // The data's download reports itself here (the loader's XHR progress).
    var downloads = Module.dataFileDownloads || {};
    var dataFile = located('flowlens.data');
    for (var url in downloads) {
      if (url.indexOf(dataFile) >= 0 && downloads[url].total > 0 && files['flowlens.data']) {
        loading.data = Math.round(files['flowlens.data'].size *
                                  Math.min(1, downloads[url].loaded / downloads[url].total));
      }
    }
    showLoading();
  };
  // The page's number format for the program (flowlens_page_number_format reads it): the first
  // Intl call loads the locale's data, tens of milliseconds, taken while the program arrives.
  function findNumberFormat() {
    var decimal = '.', group = ',';
    try {
      var parts = new Intl.NumberFormat(navigator.language).formatToParts(12345.5);
      parts.forEach(function(p) {
        if (p.type === 'decimal') decimal = p.value;
        if (p.type === 'group') group = p.value;
      });
    } catch (e) {}
    Module.flowlensNumberFormat = decimal + '\n' + group;
  }
  // The program compiled while it arrives, its bytes counted as they come.
  if (files['flowlens.wasm'] && typeof ReadableStream === 'function' &&
      WebAssembly.instantiateStreaming) {
    Module.instantiateWasm = function(imports, receive) {
      var arriving = fetch(located('flowlens.wasm'), { credentials: 'same-origin' });
      findNumberFormat();
      arriving.then(function(response) {
        if (!response.ok) throw new Error('HTTP ' + response.status);
        var reader = response.body.getReader();
        var counted = new ReadableStream({
          pull: function(controller) {
            return reader.read().then(function(step) {
              if (step.done) {
                controller.close();
                return;
              }
              loading.wasm += step.value.length;
              showLoading();
              controller.enqueue(step.value);
            });
          },
        });
        return WebAssembly.instantiateStreaming(
          new Response(counted, { headers: { 'Content-Type': 'application/wasm' } }), imports);
      }).then(function(result) {
        receive(result.instance, result.module);
      }, function(e) {
        fail(located('flowlens.wasm') + ' could not be loaded: ' + (e.message || e));
      });
      return {};
    };
  }

  // Starts offline, and at once: the service worker keeps this build (flowlens-sw.js). A
  // scripted run goes without it unless it asks (sw=1), so that the tests' pages fetch what
  // they fetch.
  // It is registered once the app runs: its install then takes the files from the HTTP cache
  // the page has just filled, instead of fetching them beside the page's own download.
  function registerServiceWorker() {
    if (!('serviceWorker' in navigator) || !/^https?:$/.test(location.protocol) ||
        (params.get('script') && params.get('sw') !== '1')) {
      return;
    }
    navigator.serviceWorker.register('flowlens-sw.js').then(function(registration) {
      state.serviceWorker = 'registered';
      return navigator.serviceWorker.ready;
    }).then(function() {
      state.serviceWorker = 'ready';
    }).catch(function(e) {
      state.serviceWorker = 'failed';
      console.warn('The service worker did not start: ' + (e.message || e));
    });
  }

  var program = document.createElement('script');
  // Another program built for this page (the browser bench's) may be named by the page that
  // loads this script.
  var programFile = window.flowlensProgram || located('flowlens.js');
  program.src = programFile;
  program.onerror = function() { fail(programFile + ' could not be loaded'); };
  document.body.appendChild(program);
  if (!Module.instantiateWasm) {
    findNumberFormat();
  }
})();
