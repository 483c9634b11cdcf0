// A plain WebGL 2 page that shows a bundle's first time step: the baseline of the first-frame
// bench (scripts/web/first-frames.mjs). It fetches the bundle and its decoder at once, decodes
// every compressed view of the bundle with meshoptimizer's own decoder (plain-points-decoder.js,
// Debian's meshoptimizer source built to WebAssembly) into the decoder's memory, and draws the
// points of the first node with a points mesh, coloured, under the node's transform: what any
// page must do at the least before it shows the dataset, with nothing of the app's.
//
//   plain-points.html?bundle=URL
//
// window.plain: firstPointsFrameMs (when the draw was issued, since the navigation began:
// performance.now() counts from there), points (how many were drawn), error (why not).
(function() {
  'use strict';
  var state = window.plain = { firstPointsFrameMs: null, points: 0, error: null };
  var canvas = document.getElementById('canvas');

  function fail(e) {
    state.error = String((e && e.message) || e);
    console.error(state.error);
  }

  var url = new URLSearchParams(location.search).get('bundle');
  if (!url) {
    fail('plain-points: ?bundle=URL is needed');
    return;
  }
  var bundle = fetch(url).then(function(response) {
    if (!response.ok) throw new Error(url + ': HTTP ' + response.status);
    return response.arrayBuffer();
  });
  Promise.all([bundle, PlainPointsDecoder()]).then(function(loaded) {
    show(decode(readGlb(loaded[0]), loaded[1]));
  }).catch(fail);

  // The JSON and the binary chunk of a GLB file.
  function readGlb(bytes) {
    var head = new DataView(bytes);
    if (bytes.byteLength < 20 || head.getUint32(0, true) !== 0x46546c67) {
      throw new Error('not a GLB file');
    }
    var json = null;
    var bin = null;
    for (var at = 12; at + 8 <= bytes.byteLength;) {
      var length = head.getUint32(at, true);
      var type = head.getUint32(at + 4, true);
      var data = new Uint8Array(bytes, at + 8, length);
      if (type === 0x4e4f534a) json = JSON.parse(new TextDecoder().decode(data));
      else if (type === 0x004e4942) bin = data;
      at += 8 + length;
    }
    if (!json) throw new Error('the GLB file has no JSON chunk');
    return { json: json, bin: bin };
  }

  // The bundle's buffers in the decoder's memory: the binary chunk copied in, each meshopt
  // fallback buffer decoded from its compressed views. Gives the memory and where each buffer
  // starts in it.
  function decode(glb, decoder) {
    var json = glb.json;
    var starts = json.buffers.map(function(buffer, i) {
      if (i === 0 && glb.bin) {
        var at = decoder._malloc(glb.bin.length);
        decoder.HEAPU8.set(glb.bin, at);
        return at;
      }
      var ext = buffer.extensions && buffer.extensions.EXT_meshopt_compression;
      if (!ext || !ext.fallback) throw new Error('buffer ' + i + ' has no data in the file');
      return decoder._malloc(buffer.byteLength);
    });
    (json.bufferViews || []).forEach(function(view, i) {
      var ext = view.extensions && view.extensions.EXT_meshopt_compression;
      if (!ext) return;
      if (ext.mode !== 'ATTRIBUTES' || (ext.filter && ext.filter !== 'NONE')) {
        throw new Error('view ' + i + ': only meshopt ATTRIBUTES without a filter are read here');
      }
      var failed = decoder._plain_decode_vertices(
        starts[view.buffer] + (view.byteOffset || 0), ext.count, ext.byteStride,
        starts[ext.buffer] + (ext.byteOffset || 0), ext.byteLength);
      if (failed) throw new Error('view ' + i + ' does not decode (' + failed + ')');
    });
    return { json: json, heap: decoder.HEAPU8, starts: starts };
  }

  // Column-major 4 x 4 matrices.
  function multiply(a, b) {
    var m = new Float32Array(16);
    for (var c = 0; c < 4; ++c) {
      for (var r = 0; r < 4; ++r) {
        var v = 0;
        for (var k = 0; k < 4; ++k) v += a[k * 4 + r] * b[c * 4 + k];
        m[c * 4 + r] = v;
      }
    }
    return m;
  }
  function nodeMatrix(node) {
    if (node.matrix) return new Float32Array(node.matrix);
    var t = node.translation || [0, 0, 0];
    var q = node.rotation || [0, 0, 0, 1];
    var s = node.scale || [1, 1, 1];
    var x = q[0], y = q[1], z = q[2], w = q[3];
    return new Float32Array([
      (1 - 2 * (y * y + z * z)) * s[0], 2 * (x * y + z * w) * s[0], 2 * (x * z - y * w) * s[0], 0,
      2 * (x * y - z * w) * s[1], (1 - 2 * (x * x + z * z)) * s[1], 2 * (y * z + x * w) * s[1], 0,
      2 * (x * z + y * w) * s[2], 2 * (y * z - x * w) * s[2], (1 - 2 * (x * x + y * y)) * s[2], 0,
      t[0], t[1], t[2], 1,
    ]);
  }

  // The first node of the default scene, depth first, whose mesh draws points; with its matrix.
  function firstPoints(json) {
    var scene = json.scenes[json.scene || 0];
    var stack = scene.nodes.slice().reverse().map(function(n) {
      return { node: n, parent: new Float32Array([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]) };
    });
    while (stack.length) {
      var top = stack.pop();
      var node = json.nodes[top.node];
      var matrix = multiply(top.parent, nodeMatrix(node));
      if (node.mesh !== undefined && json.meshes[node.mesh].primitives[0].mode === 0) {
        return { primitive: json.meshes[node.mesh].primitives[0], matrix: matrix };
      }
      (node.children || []).slice().reverse().forEach(function(child) {
        stack.push({ node: child, parent: matrix });
      });
    }
    throw new Error('the bundle has no points');
  }

  var kinds = { SCALAR: 1, VEC2: 2, VEC3: 3, VEC4: 4 };
  var program = [
    '#version 300 es\n' +
    'uniform mat4 viewModel;\n' +
    'layout(location = 0) in vec3 position;\n' +
    'layout(location = 1) in vec4 color;\n' +
    'out vec4 shade;\n' +
    'void main() {\n' +
    '  gl_Position = viewModel * vec4(position, 1.0);\n' +
    '  gl_PointSize = 2.0;\n' +
    '  shade = color;\n' +
    '}\n',
    '#version 300 es\n' +
    'precision mediump float;\n' +
    'in vec4 shade;\n' +
    'out vec4 color;\n' +
    'void main() { color = shade; }\n',
  ];

  function show(bundle) {
    var json = bundle.json;
    var found = firstPoints(json);
    canvas.width = Math.round(canvas.clientWidth * devicePixelRatio);
    canvas.height = Math.round(canvas.clientHeight * devicePixelRatio);
    var gl = canvas.getContext('webgl2');
    if (!gl) throw new Error('no WebGL 2');
    var id = gl.createProgram();
    [gl.VERTEX_SHADER, gl.FRAGMENT_SHADER].forEach(function(type, i) {
      var shader = gl.createShader(type);
      gl.shaderSource(shader, program[i]);
      gl.compileShader(shader);
      gl.attachShader(id, shader);
    });
    gl.linkProgram(id);
    if (!gl.getProgramParameter(id, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(id));
    gl.useProgram(id);
    gl.bindVertexArray(gl.createVertexArray());
    var count = 0;
    var position = null;
    [['POSITION', 0], ['COLOR_0', 1]].forEach(function(attribute) {
      var index = found.primitive.attributes[attribute[0]];
      if (index === undefined) return;
      var accessor = json.accessors[index];
      var view = json.bufferViews[accessor.bufferView];
      var start = bundle.starts[view.buffer] + (view.byteOffset || 0);
      gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
      gl.bufferData(gl.ARRAY_BUFFER, bundle.heap.subarray(start, start + view.byteLength),
                    gl.STATIC_DRAW);
      gl.enableVertexAttribArray(attribute[1]);
      gl.vertexAttribPointer(attribute[1], kinds[accessor.type], accessor.componentType,
                             !!accessor.normalized, view.byteStride || 0, accessor.byteOffset || 0);
      count = accessor.count;
      if (attribute[1] === 0) position = accessor;
    });
    if (!position) throw new Error('the points have no positions');
    if (found.primitive.attributes.COLOR_0 === undefined) gl.vertexAttrib4f(1, 1, 1, 1, 1);
    // The points' box in the scene (its stored corners under the node's matrix), into the middle
    // of the view.
    var range = position.normalized ? { 5120: 127, 5121: 255, 5122: 32767, 5123: 65535 }
                                          [position.componentType] : 1;
    var stored = [position.min || [0, 0, 0], position.max || [range, range, range]];
    var low = [Infinity, Infinity, Infinity];
    var high = [-Infinity, -Infinity, -Infinity];
    for (var corner = 0; corner < 8; ++corner) {
      var p = [0, 1, 2].map(function(axis) { return stored[(corner >> axis) & 1][axis] / range; });
      for (var axis = 0; axis < 3; ++axis) {
        var m = found.matrix;
        var v = m[axis] * p[0] + m[4 + axis] * p[1] + m[8 + axis] * p[2] + m[12 + axis];
        low[axis] = Math.min(low[axis], v);
        high[axis] = Math.max(high[axis], v);
      }
    }
    var size = Math.max(high[0] - low[0], high[1] - low[1], high[2] - low[2]) || 1;
    var scales = [1.6 * canvas.height / canvas.width / size, 1.6 / size, -1 / size];
    var fit = new Float32Array(16);
    for (axis = 0; axis < 3; ++axis) {
      fit[axis * 5] = scales[axis];
      fit[12 + axis] = -(low[axis] + high[axis]) / 2 * scales[axis];
    }
    fit[15] = 1;
    gl.uniformMatrix4fv(gl.getUniformLocation(id, 'viewModel'), false,
                        multiply(fit, found.matrix));
    gl.viewport(0, 0, canvas.width, canvas.height);
    gl.clearColor(0, 0, 0, 1);
    gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
    gl.enable(gl.DEPTH_TEST);
    gl.drawArrays(gl.POINTS, 0, count);
    state.points = count;
    state.firstPointsFrameMs = performance.now();
  }
})();
