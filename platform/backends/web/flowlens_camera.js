// The browser side of WebCameraArService, linked with --js-library: the camera picture from
// getUserMedia shown behind the canvas, and the marker tracker in a Web Worker of its own
// (flowlens-tracker.js, app/web/tracker/), fed downscaled pictures and answering with marker
// poses relative to the camera.
//
// Nothing of it is fetched before marker mode first asks for it (flowlens_cam_set_active): the
// worker's module then loads while the camera starts. The program's frames never wait for the
// tracker: each frame offers the worker the newest picture when the last one's result is in
// and reads the newest result (flowlens_cam_take). A picture goes to the worker as an ImageBitmap
// scaled down by the browser, transferred (not copied). (A VideoFrame of the video, whose
// brightness plane would be the grey picture itself, took 0.5 s to copy out in the worker and
// held up the page's frames by seconds in headless Chromium.)
//
// window.flowlens.camera holds what tests read: the state, the tracker's results (each with the
// time it took), the longest gap between the program's frames while the camera ran, and the
// frame thread's own share of the tracking in a frame.

var FlowlensCamera = {
  $FLCAM: {
    markers: [],     // {index, widthMetres, width, height, rgba: Uint8Array}
    worker: null,
    workerState: 'none', // none, loading, ready, failed
    stream: null,
    video: null,
    state: 'off',    // off, starting, running, failed
    error: '',
    wanted: false,
    inFlight: false,
    generation: 0,
    nextId: 0,
    latest: null,
    lastPicture: -1,
    newPicture: true,
    lastFrameAt: 0,
    calibration: null,
    // The longer side of the pictures given to the tracker, in pixels.
    trackerSide: 640,
    stats: function() {
      var page = window.flowlens || (window.flowlens = {});
      if (!page.camera) {
        page.camera = { state: 'off', error: '', results: [], frames: 0, longestFrameMs: 0,
                        submitted: 0, pictures: 0, workerLoadMs: null,
                        pageMsMax: 0, pageMsStart: 0, pageMsTotal: 0, timedFrames: 0,
                        framesOver50: 0 };
      }
      return page.camera;
    },
    setState: function(state, error) {
      FLCAM.state = state;
      FLCAM.error = error || '';
      var stats = FLCAM.stats();
      stats.state = state;
      stats.error = FLCAM.error;
      if (Module['onCameraState']) Module['onCameraState'](state, FLCAM.error);
    },
    // The tracker cannot run: said now, and again whenever marker mode asks for it.
    workerFailed: function(text) {
      FLCAM.workerState = 'failed';
      FLCAM.workerError = text;
      FLCAM.setState('failed', text);
    },
    startWorker: function() {
      if (FLCAM.worker) return;
      if (typeof Worker === 'undefined') {
        FLCAM.workerFailed('This browser cannot run the marker tracker (no Web Workers)');
        return;
      }
      var loading = performance.now();
      FLCAM.workerState = 'loading';
      var worker = FLCAM.worker = new Worker('flowlens-tracker.js');
      worker.onerror = function(e) {
        FLCAM.workerFailed('The marker tracker could not be loaded: ' +
                           (e.message || 'flowlens-tracker.js'));
      };
      worker.onmessage = function(event) {
        var m = event.data;
        if (m.type === 'ready') {
          FLCAM.workerState = 'ready';
          FLCAM.stats().workerLoadMs = performance.now() - loading;
        } else if (m.type === 'failed') {
          FLCAM.workerFailed('The marker tracker did not start: ' + m.text);
        } else if (m.type === 'result') {
          FLCAM.inFlight = false;
          var context = FLCAM.contexts[m.id];
          delete FLCAM.contexts[m.id];
          if (m.generation !== FLCAM.generation) return;
          m.context = context;
          FLCAM.latest = m;
          var results = FLCAM.stats().results;
          if (results.length < 5000) {
            results.push({ tag: m.tag, ms: m.ms, trackMs: m.trackMs,
                           latencyMs: performance.now() - FLCAM.submittedAt,
                           markers: m.result.markers });
          }
        }
      };
      var markers = FLCAM.markers.map(function(marker) {
        var copy = marker.rgba.slice().buffer;
        return { index: marker.index, widthMetres: marker.widthMetres, width: marker.width,
                 height: marker.height, rgba: copy };
      });
      worker.postMessage({ type: 'init', markers: markers, calibration: FLCAM.calibration },
                         markers.map(function(m) { return m.rgba; }));
    },
    startCamera: function() {
      if (FLCAM.stream || FLCAM.state === 'starting') return;
      if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
        FLCAM.setState('failed', 'This browser gives no camera picture (getUserMedia)');
        return;
      }
      FLCAM.setState('starting');
      navigator.mediaDevices.getUserMedia({
        audio: false,
        video: { facingMode: { ideal: 'environment' }, width: { ideal: 640 },
                 height: { ideal: 480 } },
      }).then(function(stream) {
        if (!FLCAM.wanted) {
          stream.getTracks().forEach(function(t) { t.stop(); });
          FLCAM.setState('off');
          return;
        }
        FLCAM.stream = stream;
        var video = FLCAM.video;
        if (!video) {
          video = FLCAM.video = document.createElement('video');
          video.id = 'camera';
          video.muted = true;
          video.playsInline = true;
          video.setAttribute('playsinline', '');
          // Behind the canvas, which draws over a transparent background.
          video.style.cssText = 'position: fixed; inset: 0; width: 100vw; height: 100vh; ' +
                                'object-fit: cover; z-index: -1; pointer-events: none;';
          document.body.insertBefore(video, document.body.firstChild);
        }
        video.srcObject = stream;
        video.style.display = 'block';
        stream.getVideoTracks().forEach(function(track) {
          track.addEventListener('ended', function() {
            if (FLCAM.stream === stream) FLCAM.stopCamera('The camera stopped');
          });
        });
        if (video.requestVideoFrameCallback) {
          var onPicture = function() {
            FLCAM.newPicture = true;
            FLCAM.stats().pictures++;
            if (FLCAM.video === video && video.srcObject) video.requestVideoFrameCallback(onPicture);
          };
          video.requestVideoFrameCallback(onPicture);
        }
        return video.play().then(function() {
          // A tracker that could not start leaves the camera useless: its failure stands.
          if (FLCAM.workerState !== 'failed') FLCAM.setState('running');
        });
      }).catch(function(e) {
        FLCAM.stream = null;
        var text = e && e.name === 'NotAllowedError' ?
          'The camera was not allowed: marker mode needs it to find the marker' :
          'The camera did not start: ' + ((e && (e.message || e.name)) || e);
        FLCAM.setState('failed', text);
      });
    },
    stopCamera: function(reason) {
      if (FLCAM.stream) FLCAM.stream.getTracks().forEach(function(t) { t.stop(); });
      FLCAM.stream = null;
      if (FLCAM.video) {
        FLCAM.video.srcObject = null;
        FLCAM.video.style.display = 'none';
      }
      FLCAM.latest = null;
      FLCAM.setState(reason ? 'failed' : 'off', reason);
    },
    // Whether the worker can take a picture now (it is ready and has none).
    free: function() {
      return FLCAM.workerState === 'ready' && !FLCAM.inFlight;
    },
    // Hands the worker a grey picture (rows top to bottom; its buffer is transferred) taken at
    // `time` seconds by a camera of intrinsics k = [fx, fy, cx, cy]; `context` comes back with
    // its result (FLCAM.latest.context): an AR session's view pose at that picture.
    submitGrey: function(grey, width, height, k, time, context, tag) {
      var id = ++FLCAM.nextId;
      FLCAM.inFlight = true;
      FLCAM.submittedAt = performance.now();
      FLCAM.contexts[id] = context;
      FLCAM.stats().submitted++;
      FLCAM.worker.postMessage({ type: 'frame', id: id, generation: FLCAM.generation, time: time,
                                 grey: grey.buffer, width: width, height: height, k: k,
                                 tag: tag }, [grey.buffer]);
    },
    contexts: {},
    // Offers the worker the newest picture, scaled down, when it has none.
    pump: function() {
      var video = FLCAM.video;
      if (FLCAM.state !== 'running' || FLCAM.workerState !== 'ready' || FLCAM.inFlight ||
          !video || video.readyState < 2 || !video.videoWidth) {
        return;
      }
      if (video.requestVideoFrameCallback) {
        if (!FLCAM.newPicture) return;
      } else if (video.currentTime === FLCAM.lastPicture) {
        return;
      }
      FLCAM.newPicture = false;
      FLCAM.lastPicture = video.currentTime;
      var generation = FLCAM.generation;
      var time = performance.now() / 1000;
      FLCAM.inFlight = true;
      FLCAM.submittedAt = performance.now();
      var send = function(picture, field) {
        if (generation !== FLCAM.generation || !FLCAM.worker) {
          picture.close();
          FLCAM.inFlight = false;
          return;
        }
        var message = { type: 'frame', id: ++FLCAM.nextId, generation: generation, time: time };
        message[field] = picture;
        // A test names the picture (scripts/web: the fake camera's frame number).
        if (window.flowlensCameraTag) message.tag = window.flowlensCameraTag(picture);
        FLCAM.stats().submitted++;
        FLCAM.worker.postMessage(message, [picture]);
      };
      var scale = Math.min(1, FLCAM.trackerSide / Math.max(video.videoWidth, video.videoHeight));
      createImageBitmap(video, { resizeWidth: Math.round(video.videoWidth * scale),
                                 resizeHeight: Math.round(video.videoHeight * scale),
                                 resizeQuality: 'medium' }).then(function(bitmap) {
        send(bitmap, 'bitmap');
      }, function() { FLCAM.inFlight = false; });
    },
  },

  // Registers a marker image (RGBA8, rows top to bottom) of `widthMetres` physical width.
  flowlens_cam_add_marker__deps: ['$FLCAM'],
  flowlens_cam_add_marker: function(index, rgba, width, height, widthMetres) {
    FLCAM.markers.push({ index: index, widthMetres: widthMetres, width: width, height: height,
                         rgba: HEAPU8.slice(rgba, rgba + width * height * 4) });
  },
  // A calibration file's text (`flowlens calibrate`), for the tracker to use.
  flowlens_cam_set_calibration__deps: ['$FLCAM'],
  flowlens_cam_set_calibration: function(text) {
    FLCAM.calibration = UTF8ToString(text);
  },
  // Marker mode wants the camera (1) or no longer does (0): the first time, the tracker's worker
  // is fetched; the camera starts, or stops and lets its light go off.
  flowlens_cam_set_active__deps: ['$FLCAM'],
  flowlens_cam_set_active: function(on) {
    FLCAM.wanted = on !== 0;
    if (FLCAM.wanted) {
      FLCAM.startWorker();
      if (FLCAM.workerState === 'failed') FLCAM.setState('failed', FLCAM.workerError);
      else FLCAM.startCamera();
    } else if (FLCAM.stream || FLCAM.state === 'starting') {
      FLCAM.stopCamera();
    } else if (FLCAM.state === 'failed') {
      // Said in marker mode; asked again when it is entered again.
      FLCAM.setState('off');
    }
  },
  // A new session: the tracker forgets every marker, and results of older pictures are dropped.
  flowlens_cam_reset__deps: ['$FLCAM'],
  flowlens_cam_reset: function() {
    FLCAM.generation++;
    FLCAM.latest = null;
    FLCAM.contexts = {};
    if (FLCAM.worker) FLCAM.worker.postMessage({ type: 'reset' });
  },
  flowlens_cam_stop_marker__deps: ['$FLCAM'],
  flowlens_cam_stop_marker: function(index) {
    if (FLCAM.worker) FLCAM.worker.postMessage({ type: 'stop', index: index });
  },
  // Once a frame: offers the worker a picture and says how the camera is, as JSON (malloc'ed;
  // the caller frees it): {"state", "error", "worker", "result"}, "result" the newest result not
  // yet taken (null when there is none).
  flowlens_cam_take__deps: ['$FLCAM'],
  flowlens_cam_take: function() {
    var now = performance.now();
    var stats = FLCAM.stats();
    if (FLCAM.state === 'running') {
      if (FLCAM.lastFrameAt) {
        var gap = now - FLCAM.lastFrameAt;
        stats.longestFrameMs = Math.max(stats.longestFrameMs, gap);
      } else {
        FLCAM.runningSince = now;
      }
      FLCAM.lastFrameAt = now;
      stats.frames++;
    } else {
      FLCAM.lastFrameAt = 0;
    }
    FLCAM.pump();
    var text = JSON.stringify({ state: FLCAM.state, error: FLCAM.error, worker: FLCAM.workerState,
                                result: FLCAM.latest ? FLCAM.latest.result : null });
    FLCAM.latest = null;
    var size = lengthBytesUTF8(text) + 1;
    var ptr = _malloc(size);
    stringToUTF8(text, ptr, size);
    // The frame thread's own share of the tracking: handing a picture over and taking a result.
    var spent = performance.now() - now;
    // The camera's first second apart: the browser sets up the video's pictures with the first
    // hand-overs (72 to 236 ms once, measured in headless Chromium).
    if (FLCAM.state === 'running' && now - FLCAM.runningSince > 1000) {
      stats.pageMsMax = Math.max(stats.pageMsMax, spent);
      stats.timedFrames++;
      if (spent > 50) stats.framesOver50++;
    } else {
      stats.pageMsStart = Math.max(stats.pageMsStart, spent);
    }
    stats.pageMsTotal += spent;
    return ptr;
  },
};

autoAddDeps(FlowlensCamera, '$FLCAM');
mergeInto(LibraryManager.library, FlowlensCamera);
