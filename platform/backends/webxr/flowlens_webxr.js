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
// Camera access: where the session offers "camera-access", the view's camera picture goes to the
// app's own tracker in its worker (flowlens_camera.js) while marker mode wants it: turned grey on
// the GPU, four pixels a texel, read back without waiting (a pack buffer and a fence, taken in a
// later frame), with the intrinsics of the view's projection, and handed over with the view's
// pose at that picture, which comes back with the result (data.tracker).
//
// Touches: a finger on the screen is a transient input source with targetRayMode "screen"
// while it is down (its selectstart and selectend mark the press and the lift). Each frame
// reports the fingers down as points of the view (normalized device coordinates, y up) with
// their rays, the presses and lifts since the last frame (so that a tap shorter than a frame
// counts), and the hits of the transient input hit test source ("generic-touchscreen") where
// the browser has one.

var FlowlensWebXr = {
  $FLXR__deps: ['$FLCAM'],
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
    // Raw camera access ("camera-access"): the session's camera picture goes to the app's own
    // tracker (FLCAM's worker) while marker mode wants it (trackerWanted).
    cameraAccess: false,
    trackerWanted: false,
    binding: null,
    reader: null,
    lastTrackedFrame: 0,
    trackingSince: 0,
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
    // The shader that turns the camera picture into grey, four pixels a texel, rows top down.
    makeReader: function(gl) {
      var compile = function(type, text) {
        var shader = gl.createShader(type);
        gl.shaderSource(shader, text);
        gl.compileShader(shader);
        return shader;
      };
      var program = gl.createProgram();
      gl.attachShader(program, compile(gl.VERTEX_SHADER, '#version 300 es\n' +
        'void main() { vec2 v = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));' +
        ' gl_Position = vec4(v * 2.0 - 1.0, 0.0, 1.0); }'));
      gl.attachShader(program, compile(gl.FRAGMENT_SHADER, '#version 300 es\n' +
        'precision highp float; uniform sampler2D picture; uniform vec2 size; out vec4 grey;\n' +
        'float luma(float x, float t) {' +
        ' return dot(texture(picture, vec2(x / size.x, t)).rgb, vec3(0.299, 0.587, 0.114)); }\n' +
        'void main() { float x = floor(gl_FragCoord.x) * 4.0;' +
        ' float t = 1.0 - gl_FragCoord.y / size.y;' +
        ' grey = vec4(luma(x + 0.5, t), luma(x + 1.5, t), luma(x + 2.5, t), luma(x + 3.5, t)); }'));
      gl.linkProgram(program);
      if (!gl.getProgramParameter(program, gl.LINK_STATUS)) return null;
      return { program: program, picture: gl.getUniformLocation(program, 'picture'),
               size: gl.getUniformLocation(program, 'size'), vao: gl.createVertexArray(),
               framebuffer: gl.createFramebuffer(), target: gl.createTexture(), width: 0,
               height: 0, pack: gl.createBuffer(), pending: null };
    },
    // The grey picture of an earlier readCamera once the GPU has it (null until then): taken
    // from the pack buffer only when its fence has signalled, so that the page never waits.
    takeCamera: function() {
      var gl = GLctx;
      var reader = FLXR.reader;
      var pending = reader && reader.pending;
      if (!pending || gl.getSyncParameter(pending.fence, gl.SYNC_STATUS) !== gl.SIGNALED) {
        return null;
      }
      gl.deleteSync(pending.fence);
      reader.pending = null;
      var grey = new Uint8Array(pending.width * pending.height);
      var bound = gl.getParameter(gl.PIXEL_PACK_BUFFER_BINDING);
      gl.bindBuffer(gl.PIXEL_PACK_BUFFER, reader.pack);
      gl.getBufferSubData(gl.PIXEL_PACK_BUFFER, 0, grey);
      gl.bindBuffer(gl.PIXEL_PACK_BUFFER, bound);
      pending.grey = grey;
      return pending;
    },
    // Starts reading the view's camera picture as grey pixels (rows top down), scaled to 640
    // pixels on its longer side at most, with the intrinsics of the view's projection, into the
    // reader's pack buffer (takeCamera gives it once the GPU is done); false without a picture.
    // Reading it back at once would wait for the GPU to finish the frames before it (up to 200 ms
    // measured when a dataset's first frame was drawn). The GL state the program's renderer set
    // is put back as it was.
    readCamera: function(view, context) {
      var gl = GLctx;
      if (!FLXR.binding) FLXR.binding = new XRWebGLBinding(FLXR.session, gl);
      var texture = FLXR.binding.getCameraImage(view.camera);
      if (!texture) return false;
      // A test names the picture (the scripted device: which picture it handed out).
      if (window.flowlensCameraTag) context.tag = window.flowlensCameraTag(null);
      var reader = FLXR.reader || (FLXR.reader = FLXR.makeReader(gl));
      if (!reader) return false;
      var scale = Math.min(1, FLCAM.trackerSide / Math.max(view.camera.width, view.camera.height));
      var width = Math.max(4, Math.round(view.camera.width * scale / 4) * 4);
      var height = Math.max(1, Math.round(view.camera.height * scale));
      var saved = {
        draw: gl.getParameter(gl.DRAW_FRAMEBUFFER_BINDING),
        read: gl.getParameter(gl.READ_FRAMEBUFFER_BINDING),
        program: gl.getParameter(gl.CURRENT_PROGRAM),
        unit: gl.getParameter(gl.ACTIVE_TEXTURE),
        vao: gl.getParameter(gl.VERTEX_ARRAY_BINDING),
        viewport: gl.getParameter(gl.VIEWPORT),
        blend: gl.isEnabled(gl.BLEND), depth: gl.isEnabled(gl.DEPTH_TEST),
        cull: gl.isEnabled(gl.CULL_FACE), scissor: gl.isEnabled(gl.SCISSOR_TEST),
        pack: gl.getParameter(gl.PIXEL_PACK_BUFFER_BINDING),
      };
      gl.activeTexture(gl.TEXTURE0);
      saved.texture = gl.getParameter(gl.TEXTURE_BINDING_2D);
      if (reader.width !== width || reader.height !== height) {
        gl.bindTexture(gl.TEXTURE_2D, reader.target);
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, width / 4, height, 0, gl.RGBA,
                      gl.UNSIGNED_BYTE, null);
        gl.bindFramebuffer(gl.FRAMEBUFFER, reader.framebuffer);
        gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D,
                                reader.target, 0);
        reader.width = width;
        reader.height = height;
      }
      gl.bindFramebuffer(gl.FRAMEBUFFER, reader.framebuffer);
      gl.viewport(0, 0, width / 4, height);
      [gl.BLEND, gl.DEPTH_TEST, gl.CULL_FACE, gl.SCISSOR_TEST].forEach(function(c) { gl.disable(c); });
      gl.useProgram(reader.program);
      gl.bindVertexArray(reader.vao);
      gl.bindTexture(gl.TEXTURE_2D, texture);
      gl.uniform1i(reader.picture, 0);
      gl.uniform2f(reader.size, width, height);
      gl.drawArrays(gl.TRIANGLES, 0, 3);
      gl.bindBuffer(gl.PIXEL_PACK_BUFFER, reader.pack);
      gl.bufferData(gl.PIXEL_PACK_BUFFER, width * height, gl.STREAM_READ);
      gl.readPixels(0, 0, width / 4, height, gl.RGBA, gl.UNSIGNED_BYTE, 0);
      gl.bindBuffer(gl.PIXEL_PACK_BUFFER, saved.pack);
      var fence = gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0);
      gl.flush();
      gl.bindTexture(gl.TEXTURE_2D, saved.texture);
      gl.activeTexture(saved.unit);
      gl.bindVertexArray(saved.vao);
      gl.useProgram(saved.program);
      gl.bindFramebuffer(gl.DRAW_FRAMEBUFFER, saved.draw);
      gl.bindFramebuffer(gl.READ_FRAMEBUFFER, saved.read);
      gl.viewport(saved.viewport[0], saved.viewport[1], saved.viewport[2], saved.viewport[3]);
      [[gl.BLEND, saved.blend], [gl.DEPTH_TEST, saved.depth], [gl.CULL_FACE, saved.cull],
       [gl.SCISSOR_TEST, saved.scissor]].forEach(function(c) {
        if (c[1]) gl.enable(c[0]); else gl.disable(c[0]);
      });
      // Pixel (0, 0) is the centre of the top-left pixel; the projection's y is up.
      var m = view.projectionMatrix;
      var k = [m[0] * width / 2, m[5] * height / 2, (1 - m[8]) * width / 2 - 0.5,
               (1 + m[9]) * height / 2 - 0.5];
      reader.pending = { fence: fence, width: width, height: height, k: k, context: context };
      return true;
    },
    // In an animation frame while marker mode wants the tracker: hands the worker the camera
    // picture when it is free (with the view's pose then) and takes its newest result.
    trackCamera: function(time, frame, viewer, data) {
      var started = performance.now();
      var stats = FLCAM.stats();
      stats.state = 'running';
      if (FLXR.lastTrackedFrame) {
        stats.longestFrameMs = Math.max(stats.longestFrameMs, started - FLXR.lastTrackedFrame);
      } else {
        FLXR.trackingSince = started;
      }
      FLXR.lastTrackedFrame = started;
      stats.frames++;
      var view = viewer && viewer.views[0];
      var read = FLXR.reader && FLXR.reader.pending ? FLXR.takeCamera() : null;
      if (read && FLCAM.free()) {
        FLCAM.submitGrey(read.grey, read.width, read.height, read.k, read.context.time,
                         read.context.view, read.context.tag);
      }
      if (view && view.camera && FLCAM.free() && !(FLXR.reader && FLXR.reader.pending)) {
        try {
          FLXR.readCamera(view, { view: FLXR.pose(view.transform), time: time / 1000 });
        } catch (e) {}
      }
      if (FLCAM.latest) {
        data.tracker = { view: FLCAM.latest.context, markers: FLCAM.latest.result.markers };
        FLCAM.latest = null;
      }
      // The first second apart, as on the camera path: the reading shader is compiled and the
      // first picture read then.
      var spent = performance.now() - started;
      if (started - FLXR.trackingSince > 1000) {
        stats.pageMsMax = Math.max(stats.pageMsMax, spent);
        stats.timedFrames++;
        if (spent > 50) stats.framesOver50++;
      } else {
        stats.pageMsStart = Math.max(stats.pageMsStart, spent);
      }
    },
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
      if (FLXR.cameraAccess && FLXR.trackerWanted && viewer && !viewer.emulatedPosition) {
        FLXR.trackCamera(time, frame, viewer, data);
      } else {
        FLXR.lastTrackedFrame = 0;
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
      FLXR.binding = null;
      FLXR.reader = null;
      FLXR.cameraAccess = false;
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
        optionalFeatures: ['hit-test', 'anchors', 'plane-detection', 'image-tracking',
                           'camera-access', 'dom-overlay'],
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
          FLXR.cameraAccess = features.indexOf('camera-access') >= 0 &&
                              typeof XRWebGLBinding === 'function';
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
          if (Module['onXrStarted']) Module['onXrStarted'](FLXR.imageTracking, FLXR.cameraAccess);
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
  // Whether the session gives its camera picture (the app's own tracker then finds markers).
  flowlens_xr_camera_access__deps: ['$FLXR'],
  flowlens_xr_camera_access: function() { return FLXR.cameraAccess ? 1 : 0; },
  // Marker mode wants the tracker (1) or no longer does (0); the first time its worker loads.
  flowlens_xr_set_tracker__deps: ['$FLXR', '$FLCAM'],
  flowlens_xr_set_tracker: function(on) {
    FLXR.trackerWanted = on !== 0;
    if (FLXR.trackerWanted) FLCAM.startWorker();
  },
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
