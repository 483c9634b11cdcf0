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
//     image tracking; window.flowlensFakeXrCamera = true one with raw camera access
//     ("camera-access") and without image tracking (see cameraPicture below); window.flowlensFakeXrViewerHits = false one whose hit test along the view
//     finds nothing (so that the only points are those under the fingers);
//   - fingers on the screen from window.flowlensFakeXrTouches, set before this script: a list of
//     gestures, each one finger (a transient input source with targetRayMode "screen",
//     selectstart at the press, selectend at the lift)
//       { after: 'printed line', delay: frames, from: [x, y], to: [x, y] or toWorld: [x, y, z],
//         steps: frames, hold: frames }
//     in pixels of the 540x960 view (origin top-left), starting `delay` frames after the
//     program printed the line: pressed at `from`, held `hold` frames, moved to `to` (or to
//     where the local-space point `toWorld` is seen) in `steps` frames, held again, lifted.
//     { after: 'printed line', delay: frames, end: true } ends the session instead (the user
//     leaves it). The transient input hit test source finds the floor plane under a finger.
//     A gesture may wait for the page instead of a printed line (a page opened without a
//     script): { when: 'EXPRESSION', ... } counts its `delay` from the first frame in which
//     the expression, evaluated in the page, is true once the gesture before it has pressed.
//   - window.flowlensFakeXrTurn = 'printed line', set before this script, turns the device to
//     landscape in the frame after the program printed the line: from then on the layer is
//     960x540 and the view (the same camera, turned) has that aspect; the fingers' pixels are
//     then those of the 960x540 view.
//   - window.flowlensFakeXrAgain = { warmUp: frames, marker: [x, y, z] }, set before this
//     script: every session after the first starts as a phone's does, its first `warmUp` frames
//     without tracking (the viewer's pose emulated, no images), and the marker image lies at
//     `marker` (moved since the first session).
// window.flowlensFakeXr.log records what the page asked for (session options, hit tests,
// anchors).
(function() {
  'use strict';
  var fake = window.flowlensFakeXr = {
    imageTracking: !window.flowlensFakeXrNoImages && !window.flowlensFakeXrCamera, log: [],
    frame: 0, anchors: new Set(), viewerHits: window.flowlensFakeXrViewerHits !== false,
    sessions: 0, camera: !!window.flowlensFakeXrCamera, pictures: {},
  };
  var gestures = (window.flowlensFakeXrTouches || []).map(function(g, i) {
    return Object.assign({ id: i, delay: 0, steps: 0, hold: 3, start: null }, g);
  });
  function pose(p, q) {
    return { position: { x: p[0], y: p[1], z: p[2], w: 1 },
             orientation: { x: q[0], y: q[1], z: q[2], w: q[3] } };
  }
  // 45 degrees down about x.
  var s = Math.sin(-Math.PI / 8), c = Math.cos(-Math.PI / 8);
  var viewerPose = pose([0, 1.2, 0], [s, 0, 0, c]);
  var markerPose = pose([0, 0.75, -0.5], [0, 0, 0, 1]);
  var fovY = 60 * Math.PI / 180, aspect = 540 / 960, width = 540, height = 960;
  var floorY = 0.75;
  function rotate(q, v) { // q * v
    var x = q[0], y = q[1], z = q[2], w = q[3];
    var tx = 2 * (y * v[2] - z * v[1]), ty = 2 * (z * v[0] - x * v[2]), tz = 2 * (x * v[1] - y * v[0]);
    return [v[0] + w * tx + y * tz - z * ty, v[1] + w * ty + z * tx - x * tz,
            v[2] + w * tz + x * ty - y * tx];
  }
  function multiply(a, b) { // a * b
    return [a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
            a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
            a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
            a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]];
  }
  var viewerQ = [Math.sin(-Math.PI / 8), 0, 0, Math.cos(-Math.PI / 8)];
  var viewerP = [0, 1.2, 0];
  // Where a local-space point is seen, in view pixels.
  function pixelOf(p) {
    var v = rotate([-viewerQ[0], -viewerQ[1], -viewerQ[2], viewerQ[3]],
                   [p[0] - viewerP[0], p[1] - viewerP[1], p[2] - viewerP[2]]);
    var f = 1 / Math.tan(fovY / 2);
    return [(f / aspect * v[0] / -v[2] + 1) / 2 * width, (1 - f * v[1] / -v[2]) / 2 * height];
  }
  // The ray of the screen through a view pixel: from the viewer, in the local space.
  function rayOf(px) {
    var t = Math.tan(fovY / 2);
    var d = rotate(viewerQ, [(px[0] / width * 2 - 1) * t * aspect, (1 - px[1] / height * 2) * t, -1]);
    var n = Math.hypot(d[0], d[1], d[2]);
    d = [d[0] / n, d[1] / n, d[2] / n];
    // The rotation that takes -z onto d.
    var a = [0, 0, -1];
    var c = [a[1] * d[2] - a[2] * d[1], a[2] * d[0] - a[0] * d[2], a[0] * d[1] - a[1] * d[0]];
    var q = [c[0], c[1], c[2], 1 + (a[0] * d[0] + a[1] * d[1] + a[2] * d[2])];
    var m = Math.hypot(q[0], q[1], q[2], q[3]);
    return { o: viewerP, d: d, pose: pose(viewerP, [q[0] / m, q[1] / m, q[2] / m, q[3] / m]) };
  }
  // Where the finger at a view pixel meets the floor plane (inside its polygon), or null.
  function floorHit(px) {
    var r = rayOf(px);
    if (r.d[1] >= 0) return null;
    var t = (floorY - r.o[1]) / r.d[1];
    var p = [r.o[0] + r.d[0] * t, floorY, r.o[2] + r.d[2] * t];
    if (Math.abs(p[0]) > 1 || Math.abs(p[2] + 0.5) > 1) return null;
    return p;
  }
  // A gesture's finger at frame n: its pixel, or null while it is not down.
  function fingerAt(g, n) {
    if (g.start === null || g.end) return null;
    var k = n - g.start;
    var to = g.to || pixelOf(g.toWorld || [0, 0, 0]);
    if (!g.to && !g.toWorld) to = g.from;
    var last = 2 * g.hold + g.steps;
    if (k < 0 || k > last) return null;
    var u = g.steps > 0 ? Math.min(1, Math.max(0, (k - g.hold) / g.steps)) : 1;
    if (k < g.hold) u = 0;
    return [g.from[0] + (to[0] - g.from[0]) * u, g.from[1] + (to[1] - g.from[1]) * u];
  }
  // Raw camera access (window.flowlensFakeXrCamera): the view's camera picture, 360 x 640, the
  // marker (the session's first tracked image, 0.2 m wide) lying on the table as the viewer sees
  // it, on a grey table. Its kind follows the timeline: 'whole' from frame 40, 'covered' (a
  // hand across the right third) from b + 15, 'gone' (the camera looks away) from b + 30 to
  // b + 149, then 'whole' again; none before frame 40 ('gone'). window.flowlensCameraTag gives the
  // kind of the last picture handed out (0 whole, 1 covered, 2 gone), and
  // fake.cameraTruth the marker's pose relative to the camera in the engine's axes (x right, y
  // up, z forward; rotation [w, x, y, z]).
  var cameraWidth = 360, cameraHeight = 640;
  function pictureKind(n) {
    var since = fake.base === undefined ? -1 : n - fake.base;
    if (n < 40 || (since >= 30 && since < 150)) return 2;
    if (since >= 15 && since < 30) return 1;
    return 0;
  }
  function markerGreys() {
    if (fake.markerGrey || !fake.markerBitmap) return fake.markerGrey;
    var b = fake.markerBitmap;
    var c = new OffscreenCanvas(b.width, b.height);
    var x = c.getContext('2d');
    x.drawImage(b, 0, 0);
    var rgba = x.getImageData(0, 0, b.width, b.height).data;
    var grey = new Float32Array(b.width * b.height);
    for (var i = 0; i < grey.length; ++i) {
      grey[i] = 0.299 * rgba[4 * i] + 0.587 * rgba[4 * i + 1] + 0.114 * rgba[4 * i + 2];
    }
    fake.markerGrey = { width: b.width, height: b.height, grey: grey };
    return fake.markerGrey;
  }
  // The picture of a kind, RGBA rows bottom up (as a GL texture has them), made once.
  function cameraPicture(kind) {
    if (fake.pictures[kind]) return fake.pictures[kind];
    var m = markerGreys();
    var out = new Uint8Array(cameraWidth * cameraHeight * 4);
    var t = Math.tan(fovY / 2), a = cameraWidth / cameraHeight;
    var mp = markerPose.position, w = 0.2, h = m ? 0.2 * m.height / m.width : 0.2;
    for (var row = 0; row < cameraHeight; ++row) {
      for (var col = 0; col < cameraWidth; ++col) {
        var grey = 95 + 15 * Math.sin(col * 0.07) * Math.cos(row * 0.05);
        var d = rotate(viewerQ, [((col + 0.5) / cameraWidth * 2 - 1) * t * a,
                                 (1 - (row + 0.5) / cameraHeight * 2) * t, -1]);
        if (kind !== 2 && m && d[1] < 0) {
          var s = (mp.y - viewerP[1]) / d[1];
          var dx = viewerP[0] + d[0] * s - mp.x, dz = viewerP[2] + d[2] * s - mp.z;
          // The picture's right along +x, its top away from the viewer (along -z).
          var u = (dx / w + 0.5) * m.width - 0.5, v = (dz / h + 0.5) * m.height - 0.5;
          if (Math.abs(dx) < w * 0.62 && Math.abs(dz) < h * 0.62) {
            grey = 235;
            if (u > -0.5 && v > -0.5 && u < m.width - 0.5 && v < m.height - 0.5) {
              var u0 = Math.max(0, Math.floor(u)), v0 = Math.max(0, Math.floor(v));
              var u1 = Math.min(m.width - 1, u0 + 1), v1 = Math.min(m.height - 1, v0 + 1);
              var fu = Math.min(1, Math.max(0, u - u0)), fv = Math.min(1, Math.max(0, v - v0));
              var at = function(x, y) { return m.grey[y * m.width + x]; };
              grey = (at(u0, v0) * (1 - fu) + at(u1, v0) * fu) * (1 - fv) +
                     (at(u0, v1) * (1 - fu) + at(u1, v1) * fu) * fv;
            }
            if (kind === 1 && dx > w * 0.17) grey = 150;
          }
        }
        var o = ((cameraHeight - 1 - row) * cameraWidth + col) * 4;
        out[o] = out[o + 1] = out[o + 2] = Math.round(grey);
        out[o + 3] = 255;
      }
    }
    fake.pictures[kind] = out;
    return out;
  }
  if (fake.camera) {
    // The marker relative to the camera, in the engine's axes (z mirrored from WebXR's).
    var inverse = [-viewerQ[0], -viewerQ[1], -viewerQ[2], viewerQ[3]];
    var rel = rotate(inverse, [markerPose.position.x - viewerP[0],
                               markerPose.position.y - viewerP[1],
                               markerPose.position.z - viewerP[2]]);
    var q = inverse; // the marker lies unturned in the local space
    fake.cameraTruth = { p: [rel[0], rel[1], -rel[2]], q: [q[3], -q[0], -q[1], q[2]] };
    window.flowlensCameraTag = function() { return fake.lastKind; };
    window.XRWebGLBinding = function(session, gl) {
      // The pictures' textures are made at once, so that no frame pays for it.
      fake.cameraTextures = {};
      var textureOf = function(kind) {
        if (!fake.cameraTextures[kind]) {
          var texture = gl.createTexture();
          var bound = gl.getParameter(gl.TEXTURE_BINDING_2D);
          gl.bindTexture(gl.TEXTURE_2D, texture);
          gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, cameraWidth, cameraHeight, 0, gl.RGBA,
                        gl.UNSIGNED_BYTE, cameraPicture(kind));
          gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
          gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
          gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
          gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
          gl.bindTexture(gl.TEXTURE_2D, bound);
          fake.cameraTextures[kind] = texture;
        }
        return fake.cameraTextures[kind];
      };
      [0, 1, 2].forEach(textureOf);
      this.getCameraImage = function() {
        var kind = pictureKind(fake.frame);
        fake.lastKind = kind;
        return textureOf(kind);
      };
    };
  }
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
  // The device turned to landscape: the layer and the view change, as a phone's do.
  function turnIfAsked() {
    var output = (window.flowlens && window.flowlens.output) || [];
    if (fake.turned || !window.flowlensFakeXrTurn || !fake.layer ||
        output.indexOf(window.flowlensFakeXrTurn) < 0) {
      return;
    }
    fake.turned = true;
    // The turned view's vertical angle is the portrait view's horizontal one.
    fovY = 2 * Math.atan(Math.tan(fovY / 2) * aspect);
    width = 960;
    height = 540;
    aspect = width / height;
    fake.gl.canvas.width = width;
    fake.gl.canvas.height = height;
    fake.layer.framebufferWidth = fake.gl.drawingBufferWidth;
    fake.layer.framebufferHeight = fake.gl.drawingBufferHeight;
    fake.log.push('turned to landscape');
  }
  window.XRWebGLLayer = function(session, gl) {
    fake.layer = this;
    fake.gl = gl;
    // The canvas, at the device's screen size: a real layer is the device's screen.
    gl.canvas.width = width;
    gl.canvas.height = height;
    this.framebuffer = null;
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
      return (f !== 'image-tracking' || fake.imageTracking) &&
             (f !== 'camera-access' || fake.camera);
    }));
    if (fake.camera && options.trackedImages && options.trackedImages[0]) {
      // The camera's pictures are made now, so that their making takes no frame's time.
      fake.markerBitmap = options.trackedImages[0].image;
      [0, 1, 2].forEach(cameraPicture);
    }
    session.renderState = { baseLayer: null };
    session.updateRenderState = function(state) { Object.assign(session.renderState, state); };
    session.requestReferenceSpace = function(type) { return Promise.resolve({ type: type }); };
    session.requestHitTestSource = function(o) {
      fake.log.push('hit-test ' + (o.entityTypes || []).join(','));
      return Promise.resolve({ kind: 'viewer' });
    };
    if (fake.imageTracking) {
      session.getTrackedImageScores = function() {
        // window.flowlensFakeXrUntrackable = true scores every image "untrackable", as a
        // browser does with a picture too plain for its image tracking.
        var score = window.flowlensFakeXrUntrackable ? 'untrackable' : 'trackable';
        return Promise.resolve((options.trackedImages || []).map(function() { return score; }));
      };
    }
    session.requestHitTestSourceForTransientInput = function(o) {
      fake.log.push('hit-test-transient ' + o.profile + ' ' + (o.entityTypes || []).join(','));
      return Promise.resolve({ kind: 'transient' });
    };
    session.inputSources = [];
    session.addEventListener = function(name, f) { (listeners[name] = listeners[name] || []).push(f); };
    function fire(name, event) { (listeners[name] || []).forEach(function(f) { f(event); }); }
    session.end = function() {
      if (session.ended) return Promise.resolve();
      session.ended = true;
      fake.log.push('session ended');
      fire('end', { session: session });
      return Promise.resolve();
    };
    function holds(expression) {
      try {
        return !!(0, eval)(expression); // eslint-disable-line no-eval
      } catch (e) {
        return false;
      }
    }
    // The fingers of frame n: presses (selectstart) and lifts (selectend) before its callback.
    function touchFrame(n, frame) {
      frame.inEvent = true;
      var output = (window.flowlens && window.flowlens.output) || [];
      gestures.forEach(function(g, i) {
        var before = gestures[i - 1];
        var due = g.when ? (!before || (before.start !== null && n >= before.start)) && holds(g.when)
                         : output.indexOf(g.after) >= 0;
        if (g.start === null && due) {
          g.start = n + g.delay;
          fake.log.push('gesture ' + g.id + ' at frame ' + g.start);
        }
        if (g.end && g.start !== null && n >= g.start && !g.done) {
          g.done = true;
          setTimeout(function() { session.end(); }, 0);
        }
        var at = fingerAt(g, n);
        if (at && !g.source) {
          g.source = { targetRayMode: 'screen', handedness: 'none',
                       profiles: ['generic-touchscreen'], targetRaySpace: { pose: null } };
          g.source.targetRaySpace.pose = rayOf(at).pose;
          session.inputSources = session.inputSources.concat([g.source]);
          fire('selectstart', { inputSource: g.source, frame: frame });
        } else if (at) {
          g.source.targetRaySpace.pose = rayOf(at).pose;
        } else if (g.source) {
          var source = g.source;
          g.source = null;
          fire('selectend', { inputSource: source, frame: frame });
          fire('select', { inputSource: source, frame: frame });
          session.inputSources = session.inputSources.filter(function(s) { return s !== source; });
        }
        if (at) g.at = at;
      });
      frame.inEvent = false;
      frame.touchHits = gestures.filter(function(g) { return g.source; }).map(function(g) {
        var p = floorHit(g.at);
        return { inputSource: g.source, results: p ? [{
          getPose: function() { return { transform: pose(p, [0, 0, 0, 1]) }; },
        }] : [] };
      });
    }
    session.requestAnimationFrame = function(callback) {
      setTimeout(function() {
        if (session.ended) return;
        var n = fake.frame++;
        turnIfAsked();
        var frame = frameAt(n);
        touchFrame(n, frame);
        if (session.ended) return;
        callback(n * 16, frame);
      }, 16);
      return 1;
    };
    fake.sessions++;
    fake.sessionStart = fake.frame;
    if (fake.sessions > 1 && window.flowlensFakeXrAgain) {
      markerPose = pose(window.flowlensFakeXrAgain.marker, [0, 0, 0, 1]);
    }
    fake.log.push('session ' + JSON.stringify({
      required: options.requiredFeatures, optional: optional,
      images: (options.trackedImages || []).map(function(t) { return t.widthInMeters; }),
    }));
  }
  // A later session's first frames, before its tracking is established.
  function warmingUp(n) {
    var again = window.flowlensFakeXrAgain;
    return !!again && fake.sessions > 1 && n - fake.sessionStart < again.warmUp;
  }
  function frameAt(n) {
    var floor = { planeSpace: { pose: pose([0, 0.75, -0.5], [0, 0, 0, 1]) },
                  polygon: [{ x: -1, z: -1 }, { x: 1, z: -1 }, { x: 1, z: 1 }, { x: -1, z: 1 }] };
    if (!fake.plane) fake.plane = floor;
    return {
      getViewerPose: function() {
        // As in a browser: the frame of an input event is not an animation frame.
        if (this.inEvent) throw new DOMException('not an animation frame', 'InvalidStateError');
        var view = { projectionMatrix: perspective(fovY, aspect, 0.03, 100), transform: viewerPose };
        if (fake.camera) view.camera = { width: cameraWidth, height: cameraHeight };
        if (fake.base === undefined && window.flowlens &&
            window.flowlens.output.indexOf('status: Downloading successful') >= 0) {
          fake.base = n;
        }
        return { transform: viewerPose, emulatedPosition: warmingUp(n), views: [view] };
      },
      // Poses in the local space, or in the viewer's space when that is the base.
      getPose: function(space, base) {
        if (!space || !space.pose) return null;
        if (!base || base.type !== 'viewer') return { transform: space.pose };
        var o = space.pose.orientation, p = space.pose.position;
        var inv = [-viewerQ[0], -viewerQ[1], -viewerQ[2], viewerQ[3]];
        return { transform: pose(rotate(inv, [p.x - viewerP[0], p.y - viewerP[1], p.z - viewerP[2]]),
                                 multiply(inv, [o.x, o.y, o.z, o.w])) };
      },
      getImageTrackingResults: function() {
        if (fake.base === undefined && window.flowlens &&
            window.flowlens.output.indexOf('status: Downloading successful') >= 0) {
          fake.base = n;
        }
        var since = fake.base === undefined ? -1 : n - fake.base;
        if (!fake.imageTracking || n < 40 || (since >= 90 && since < 150) || warmingUp(n)) {
          return [];
        }
        var state = since >= 30 && since < 90 ? 'emulated' : 'tracked';
        return [{ index: 0, trackingState: state, measuredWidthInMeters: 0.2,
                  imageSpace: { pose: markerPose } }];
      },
      detectedPlanes: new Set([fake.plane]),
      getHitTestResultsForTransientInput: function() { return this.touchHits || []; },
      getHitTestResults: function() {
        if (!fake.viewerHits) return [];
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
