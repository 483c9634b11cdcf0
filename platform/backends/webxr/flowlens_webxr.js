// The browser side of the WebXR AR backend, linked with --js-library.
//
// The page starts an "immersive-ar" session from a button (a user gesture) with the marker
// images the program registered (flowlens_xr_add_image). From then on the program's frames run
// inside the session's animation frames (flowlens_yield waits for one): each callback takes the
// frame's data (viewer pose and projection, tracked images, detected planes, hit test results,
// anchors) into FLXR.data, which the C++ side reads as JSON in update(), and the program draws
// into the session's layer (flowlens_xr_bind_layer). Poses are WebXR's, right-handed; the C++
// side converts them.
//
// Touches: a finger on the screen is a transient input source with targetRayMode "screen"
// while it is down (its selectstart and selectend mark the press and the lift). Each frame
// reports the fingers down as points of the view (normalized device coordinates, y up) with
// their rays, the presses and lifts since the last frame (so that a tap shorter than a frame
// counts), and the hits of the transient input hit test source ("generic-touchscreen") where
// the browser has one.

var FlowlensWebXr = {
  $FLXR: {
    images: [],       // {index, bitmap, widthInMeters}
    session: null,
    space: null,
    viewerSpace: null,
    hitSource: null,
    touchHitSource: null,
    nextTouch: 0,
    touchEvents: [],  // presses and lifts since the last frame
    frame: null,
    data: null,
    anchors: {},      // id -> {anchor, pose}
    imageTracking: false,
    wakeUps: [],
    vector: function(p) { return [p.x, p.y, p.z]; },
    pose: function(transform) {
      return { p: FLXR.vector(transform.position), q: FLXR.vector(transform.orientation)
                 .concat([transform.orientation.w]) };
    },
    // q * v for a unit quaternion q = [x, y, z, w].
    rotate: function(q, v) {
      var x = q[0], y = q[1], z = q[2], w = q[3];
      var tx = 2 * (y * v[2] - z * v[1]), ty = 2 * (z * v[0] - x * v[2]);
      var tz = 2 * (x * v[1] - y * v[0]);
      return [v[0] + w * tx + y * tz - z * ty, v[1] + w * ty + z * tx - x * tz,
              v[2] + w * tz + x * ty - y * tx];
    },
    touchId: function(source) {
      if (!source.flowlensId) source.flowlensId = ++FLXR.nextTouch;
      return source.flowlensId;
    },
    // A screen input source in a frame: {id, x, y} in the view's normalized device coordinates
    // (through the projection of the last animation frame), and in an animation frame its ray
    // (o, d) in the local space too; null when the browser gives no pose. Works in the frame of
    // a select event as well, where only getPose may be asked.
    touchOf: function(frame, source, withRay) {
      var m = FLXR.projection;
      var ray = null;
      try {
        ray = frame.getPose(source.targetRaySpace, FLXR.viewerSpace);
      } catch (e) {}
      if (!m || !ray) return null;
      var r = FLXR.pose(ray.transform);
      var d = FLXR.rotate(r.q, [0, 0, -1]);
      var p = [r.p[0] + d[0], r.p[1] + d[1], r.p[2] + d[2]];
      var w = m[3] * p[0] + m[7] * p[1] + m[11] * p[2] + m[15];
      if (!(Math.abs(w) > 1e-9)) return null;
      var touch = { id: FLXR.touchId(source),
                    x: (m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12]) / w,
                    y: (m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13]) / w };
      var local = withRay ? frame.getPose(source.targetRaySpace, FLXR.space) : null;
      if (local) {
        var l = FLXR.pose(local.transform);
        touch.o = l.p;
        touch.d = FLXR.rotate(l.q, [0, 0, -1]);
      }
      return touch;
    },
    projection: null,
    onSelect: function(event, down) {
      var source = event.inputSource;
      if (!source || source.targetRayMode !== 'screen') return;
      var touch = event.frame ? FLXR.touchOf(event.frame, source, false) : null;
      if (!touch) return;
      touch.down = down;
      FLXR.touchEvents.push(touch);
    },
    onFrame: function(time, frame) {
      if (!FLXR.session) return;
      FLXR.frame = frame;
      var data = { tracking: false, images: [], planes: [], hits: [], anchors: {}, touches: [],
                   touchEvents: FLXR.touchEvents, touchHits: [] };
      FLXR.touchEvents = [];
      var viewer = frame.getViewerPose(FLXR.space);
      if (viewer && viewer.views.length > 0) {
        var view = viewer.views[0];
        data.tracking = !viewer.emulatedPosition;
        data.viewer = FLXR.pose(viewer.transform);
        var m = view.projectionMatrix;
        FLXR.projection = m;
        data.fov = 2 * Math.atan(1 / m[5]) * 180 / Math.PI;
        data.near = m[14] / (m[10] - 1);
        data.far = m[14] / (m[10] + 1);
        var layer = FLXR.session.renderState.baseLayer;
        if (layer) {
          var vp = layer.getViewport(view);
          data.viewport = [vp.x, vp.y, vp.width, vp.height];
        }
      }
      if (FLXR.imageTracking && frame.getImageTrackingResults) {
        frame.getImageTrackingResults().forEach(function(result) {
          var pose = frame.getPose(result.imageSpace, FLXR.space);
          var entry = { index: result.index, state: result.trackingState,
                        width: result.measuredWidthInMeters };
          if (pose) {
            var p = FLXR.pose(pose.transform);
            entry.p = p.p;
            entry.q = p.q;
          }
          data.images.push(entry);
        });
      }
      if (frame.detectedPlanes) {
        frame.detectedPlanes.forEach(function(plane) {
          if (!plane.flowlensId) plane.flowlensId = ++FLXR.nextPlane;
          var pose = frame.getPose(plane.planeSpace, FLXR.space);
          if (!pose) return;
          var p = FLXR.pose(pose.transform);
          var polygon = [];
          plane.polygon.forEach(function(point) { polygon.push(point.x, point.z); });
          data.planes.push({ id: plane.flowlensId, p: p.p, q: p.q, polygon: polygon });
        });
      }
      if (FLXR.hitSource) {
        frame.getHitTestResults(FLXR.hitSource).forEach(function(hit) {
          var pose = hit.getPose(FLXR.space);
          if (pose) data.hits.push(FLXR.pose(pose.transform));
        });
      }
      (FLXR.session.inputSources || []).forEach(function(source) {
        if (source.targetRayMode !== 'screen') return;
        var touch = FLXR.touchOf(frame, source, true);
        if (touch) data.touches.push(touch);
      });
      if (FLXR.touchHitSource && frame.getHitTestResultsForTransientInput) {
        frame.getHitTestResultsForTransientInput(FLXR.touchHitSource).forEach(function(result) {
          var nearest = result.results[0];
          var pose = nearest ? nearest.getPose(FLXR.space) : null;
          if (!pose) return;
          data.touchHits.push(Object.assign({ id: FLXR.touchId(result.inputSource) },
                                            FLXR.pose(pose.transform)));
        });
      }
      Object.keys(FLXR.anchors).forEach(function(id) {
        var entry = FLXR.anchors[id];
        if (!entry.anchor) return;
        var tracked = frame.trackedAnchors ? frame.trackedAnchors.has(entry.anchor) : true;
        var pose = tracked ? frame.getPose(entry.anchor.anchorSpace, FLXR.space) : null;
        data.anchors[id] = pose ? Object.assign({ tracked: true }, FLXR.pose(pose.transform))
                                : { tracked: false };
      });
      FLXR.data = data;
      FLXR.wake();
      if (FLXR.session) FLXR.session.requestAnimationFrame(FLXR.onFrame);
    },
    wake: function() {
      var wakeUps = FLXR.wakeUps;
      FLXR.wakeUps = [];
      wakeUps.forEach(function(w) { w(); });
    },
    // The session is over (the user left it, or the browser ended it): what it tracked is gone,
    // and the program waits for the next one (the page offers the button again).
    ended: function() {
      FLXR.session = null;
      FLXR.hitSource = null;
      FLXR.touchHitSource = null;
      FLXR.untrackable = null;
      FLXR.frame = null;
      FLXR.data = null;
      FLXR.projection = null;
      FLXR.touchEvents = [];
      Object.keys(FLXR.anchors).forEach(function(id) { delete FLXR.anchors[id]; });
      FLXR.sessions++;
      if (Module['onXrEnded']) Module['onXrEnded']();
      FLXR.wake();
    },
    sessions: 0,
    nextPlane: 0,
    // Starts the session; called by the page from the button's click.
    start: function() {
      var gl = GLctx;
      var trackedImages = FLXR.images.map(function(image) {
        return { image: image.bitmap, widthInMeters: image.widthInMeters };
      });
      var options = {
        requiredFeatures: ['local'],
        optionalFeatures: ['hit-test', 'anchors', 'plane-detection', 'image-tracking', 'dom-overlay'],
        domOverlay: { root: document.getElementById('xr-overlay') || document.body },
      };
      if (trackedImages.length) options.trackedImages = trackedImages;
      return navigator.xr.requestSession('immersive-ar', options).then(function(session) {
        FLXR.session = session;
        session.addEventListener('end', function() {
          if (FLXR.session === session) FLXR.ended();
        });
        session.addEventListener('selectstart', function(e) { FLXR.onSelect(e, true); });
        session.addEventListener('selectend', function(e) { FLXR.onSelect(e, false); });
        var ready = gl.makeXRCompatible ? gl.makeXRCompatible() : Promise.resolve();
        return ready.then(function() {
          session.updateRenderState({ baseLayer: new XRWebGLLayer(session, gl, { alpha: true }) });
          return session.requestReferenceSpace('local');
        }).then(function(space) {
          FLXR.space = space;
          return session.requestReferenceSpace('viewer');
        }).then(function(viewer) {
          FLXR.viewerSpace = viewer;
          var features = session.enabledFeatures || [];
          FLXR.imageTracking = features.indexOf('image-tracking') >= 0 &&
                               typeof session.getTrackedImageScores === 'function';
          if (session.requestHitTestSource) {
            return session.requestHitTestSource({ space: viewer, entityTypes: ['plane', 'point'] })
              .then(function(source) { FLXR.hitSource = source; }, function() {});
          }
        }).then(function() {
          if (session.requestHitTestSourceForTransientInput) {
            return session.requestHitTestSourceForTransientInput({
              profile: 'generic-touchscreen', entityTypes: ['plane', 'point'],
            }).then(function(source) { FLXR.touchHitSource = source; }, function() {});
          }
        }).then(function() {
          if (FLXR.imageTracking) {
            return session.getTrackedImageScores().then(function(scores) {
              FLXR.untrackable = scores.map(function(s, i) { return s === 'untrackable' ? i : -1; })
                                       .filter(function(i) { return i >= 0; });
            });
          }
        }).then(function() {
          if (Module['onXrStarted']) Module['onXrStarted'](FLXR.imageTracking);
          session.requestAnimationFrame(FLXR.onFrame);
          return session;
        });
      });
    },
  },

  flowlens_xr_add_image__deps: ['$FLXR'],
  flowlens_xr_add_image: function(index, rgba, width, height, widthInMeters) {
    var pixels = new Uint8ClampedArray(HEAPU8.subarray(rgba, rgba + width * height * 4));
    var entry = { index: index, bitmap: null, widthInMeters: widthInMeters };
    FLXR.images.push(entry);
    if (typeof createImageBitmap === 'function') {
      createImageBitmap(new ImageData(pixels, width, height)).then(function(b) { entry.bitmap = b; });
    }
  },
  // Module.flowlensXrStart() is what the page's button calls.
  flowlens_xr_offer__deps: ['$FLXR'],
  flowlens_xr_offer: function() {
    Module['flowlensXrStart'] = function() { return FLXR.start(); };
    if (Module['onXrOffered']) Module['onXrOffered']();
  },
  // Sleeps (Asyncify) until the session's first frame, or until it ends.
  flowlens_xr_wait_session__deps: ['$FLXR', '$Asyncify'],
  flowlens_xr_wait_session: function() {
    return Asyncify.handleSleep(function(wakeUp) {
      if (FLXR.data) wakeUp(1);
      else FLXR.wakeUps.push(function() { wakeUp(FLXR.session ? 1 : 0); });
    });
  },
  flowlens_xr_active__deps: ['$FLXR'],
  flowlens_xr_active: function() { return FLXR.session ? 1 : 0; },
  // Sleeps until the session's next animation frame has taken its data.
  flowlens_xr_next_frame__deps: ['$FLXR', '$Asyncify'],
  flowlens_xr_next_frame: function() {
    return Asyncify.handleSleep(function(wakeUp) {
      if (!FLXR.session) wakeUp(0);
      else FLXR.wakeUps.push(function() { wakeUp(0); });
    });
  },
  // This frame's data as JSON (malloc'ed; the caller frees it); "" before the first frame.
  flowlens_xr_frame_data__deps: ['$FLXR'],
  flowlens_xr_frame_data: function() {
    var text = FLXR.data ? JSON.stringify(FLXR.data) : '';
    var size = lengthBytesUTF8(text) + 1;
    var ptr = _malloc(size);
    stringToUTF8(text, ptr, size);
    return ptr;
  },
  // How many sessions have ended: the C++ side forgets what an ended one tracked.
  flowlens_xr_sessions_ended__deps: ['$FLXR'],
  flowlens_xr_sessions_ended: function() { return FLXR.sessions; },
  flowlens_xr_image_tracking__deps: ['$FLXR'],
  flowlens_xr_image_tracking: function() { return FLXR.imageTracking ? 1 : 0; },
  // Whether the session's image tracking scored image `index` "untrackable" (it will never
  // report it).
  flowlens_xr_image_untrackable__deps: ['$FLXR'],
  flowlens_xr_image_untrackable: function(index) {
    return FLXR.untrackable && FLXR.untrackable.indexOf(index) >= 0 ? 1 : 0;
  },
  // Binds the session layer's framebuffer as the draw framebuffer; 0 without a session.
  flowlens_xr_bind_layer__deps: ['$FLXR'],
  flowlens_xr_bind_layer: function(width, height) {
    var layer = FLXR.session && FLXR.session.renderState.baseLayer;
    if (!layer) return 0;
    GLctx.bindFramebuffer(GLctx.DRAW_FRAMEBUFFER, layer.framebuffer);
    HEAP32[width >> 2] = layer.framebufferWidth;
    HEAP32[height >> 2] = layer.framebufferHeight;
    return 1;
  },
  // Asks the browser for an anchor at a pose (WebXR's frame); its pose arrives with later frames.
  flowlens_xr_create_anchor__deps: ['$FLXR'],
  flowlens_xr_create_anchor: function(id, px, py, pz, qx, qy, qz, qw) {
    var entry = { anchor: null };
    FLXR.anchors[id] = entry;
    var frame = FLXR.frame;
    if (!frame || !frame.createAnchor || typeof XRRigidTransform === 'undefined') return;
    var pose = new XRRigidTransform({ x: px, y: py, z: pz }, { x: qx, y: qy, z: qz, w: qw });
    try {
      frame.createAnchor(pose, FLXR.space).then(function(anchor) {
        if (FLXR.anchors[id]) FLXR.anchors[id].anchor = anchor;
        else anchor.delete();
      }, function() {});
    } catch (e) {}
  },
  flowlens_xr_destroy_anchor__deps: ['$FLXR'],
  flowlens_xr_destroy_anchor: function(id) {
    var entry = FLXR.anchors[id];
    if (entry && entry.anchor && entry.anchor.delete) entry.anchor.delete();
    delete FLXR.anchors[id];
  },
};

mergeInto(LibraryManager.library, FlowlensWebXr);
