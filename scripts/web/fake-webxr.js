// A scripted WebXR device for the tests, injected into the page before its own scripts: an
// "immersive-ar" session whose frames follow a fixed timeline, the browser-side counterpart of
// the native AR test double. Frames come every 16 ms; frame n of the session shows:
//   - the viewer 1.2 m above the floor, looking 45 degrees down along -z;
//   - the marker image 0 lying on a table 0.5 m ahead, not seen before frame 40 and tracked
//     from then on. Once the program has printed "status: Downloading successful" (frame b),
//     the image is "emulated" (paused: out of view, its last pose kept) from b + 30 to b + 89,
//     missing from the results (lost) from b + 90 to b + 149 and tracked again from b + 150;
//   - a floor plane and, from the viewer's hit test source, two hits on it 0.3 m apart;
//   - window.flowlensFakeXrNoImages = true, set before this script, makes a browser without
//     image tracking.
// window.flowlensFakeXr.log records what the page asked for (session options, hit tests,
// anchors).
(function() {
  'use strict';
  var fake = window.flowlensFakeXr = {
    imageTracking: !window.flowlensFakeXrNoImages, log: [], frame: 0, anchors: new Set(),
  };
  function pose(p, q) {
    return { position: { x: p[0], y: p[1], z: p[2], w: 1 },
             orientation: { x: q[0], y: q[1], z: q[2], w: q[3] } };
  }
  // 45 degrees down about x.
  var s = Math.sin(-Math.PI / 8), c = Math.cos(-Math.PI / 8);
  var viewerPose = pose([0, 1.2, 0], [s, 0, 0, c]);
  var markerPose = pose([0, 0.75, -0.5], [0, 0, 0, 1]);
  function perspective(fovY, aspect, near, far) {
    var f = 1 / Math.tan(fovY / 2);
    var m = new Float32Array(16);
    m[0] = f / aspect; m[5] = f; m[10] = (far + near) / (near - far); m[11] = -1;
    m[14] = 2 * far * near / (near - far);
    return m;
  }
  // A real context would wait for a real XR device here.
  WebGL2RenderingContext.prototype.makeXRCompatible = function() { return Promise.resolve(); };
  window.XRRigidTransform = function(position, orientation) {
    this.position = Object.assign({ x: 0, y: 0, z: 0, w: 1 }, position);
    this.orientation = Object.assign({ x: 0, y: 0, z: 0, w: 1 }, orientation);
  };
  window.XRWebGLLayer = function(session, gl) {
    this.framebuffer = null; // the canvas: what the test's screenshots read
    this.framebufferWidth = gl.drawingBufferWidth;
    this.framebufferHeight = gl.drawingBufferHeight;
    this.getViewport = function() {
      return { x: 0, y: 0, width: this.framebufferWidth, height: this.framebufferHeight };
    };
  };
  function Session(options) {
    var session = this;
    var listeners = {};
    var optional = options.optionalFeatures || [];
    session.enabledFeatures = (options.requiredFeatures || []).concat(optional.filter(function(f) {
      return f !== 'image-tracking' || fake.imageTracking;
    }));
    session.renderState = { baseLayer: null };
    session.updateRenderState = function(state) { Object.assign(session.renderState, state); };
    session.requestReferenceSpace = function(type) { return Promise.resolve({ type: type }); };
    session.requestHitTestSource = function(o) {
      fake.log.push('hit-test ' + (o.entityTypes || []).join(','));
      return Promise.resolve({ kind: 'viewer' });
    };
    if (fake.imageTracking) {
      session.getTrackedImageScores = function() {
        return Promise.resolve((options.trackedImages || []).map(function() { return 'trackable'; }));
      };
    }
    session.addEventListener = function(name, f) { (listeners[name] = listeners[name] || []).push(f); };
    session.end = function() {
      session.ended = true;
      (listeners.end || []).forEach(function(f) { f(); });
      return Promise.resolve();
    };
    session.requestAnimationFrame = function(callback) {
      setTimeout(function() {
        if (session.ended) return;
        var n = fake.frame++;
        callback(n * 16, frameAt(n));
      }, 16);
      return 1;
    };
    fake.log.push('session ' + JSON.stringify({
      required: options.requiredFeatures, optional: optional,
      images: (options.trackedImages || []).map(function(t) { return t.widthInMeters; }),
    }));
  }
  function frameAt(n) {
    var floor = { planeSpace: { pose: pose([0, 0.75, -0.5], [0, 0, 0, 1]) },
                  polygon: [{ x: -1, z: -1 }, { x: 1, z: -1 }, { x: 1, z: 1 }, { x: -1, z: 1 }] };
    if (!fake.plane) fake.plane = floor;
    return {
      getViewerPose: function() {
        var aspect = 540 / 960;
        return { transform: viewerPose, emulatedPosition: false,
                 views: [{ projectionMatrix: perspective(60 * Math.PI / 180, aspect, 0.03, 100) }] };
      },
      getPose: function(space) { return space && space.pose ? { transform: space.pose } : null; },
      getImageTrackingResults: function() {
        if (fake.base === undefined && window.flowlens &&
            window.flowlens.output.indexOf('status: Downloading successful') >= 0) {
          fake.base = n;
        }
        var since = fake.base === undefined ? -1 : n - fake.base;
        if (!fake.imageTracking || n < 40 || (since >= 90 && since < 150)) return [];
        var state = since >= 30 && since < 90 ? 'emulated' : 'tracked';
        return [{ index: 0, trackingState: state, measuredWidthInMeters: 0.2,
                  imageSpace: { pose: markerPose } }];
      },
      detectedPlanes: new Set([fake.plane]),
      getHitTestResults: function() {
        return [[-0.15, 0.75, -0.5], [0.15, 0.75, -0.5]].map(function(p) {
          return { getPose: function() { return { transform: pose(p, [0, 0, 0, 1]) }; } };
        });
      },
      trackedAnchors: fake.anchors,
      createAnchor: function(p) {
        fake.log.push('anchor ' + [p.position.x, p.position.y, p.position.z].map(function(v) {
          return v.toFixed(2);
        }).join(' '));
        var anchor = { anchorSpace: { pose: p } };
        anchor.delete = function() { fake.anchors.delete(anchor); };
        fake.anchors.add(anchor);
        return Promise.resolve(anchor);
      },
    };
  }
  // Chromium's navigator.xr is a getter: the fake takes its place.
  Object.defineProperty(navigator, 'xr', { configurable: true, value: {
    isSessionSupported: function(mode) { return Promise.resolve(mode === 'immersive-ar'); },
    requestSession: function(mode, options) {
      if (mode !== 'immersive-ar') return Promise.reject(new Error('unsupported mode ' + mode));
      return Promise.resolve(new Session(options));
    },
  } });
})();
