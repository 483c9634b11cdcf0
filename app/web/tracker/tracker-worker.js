// The JavaScript side of the tracker's worker (TrackerWorker.cpp), put in front of the module's
// own script with --pre-js: flowlens-tracker.js is the worker's script. The page talks to it by
// messages; one picture is in the worker at a time (the page sends the next once the last one's
// result came back), so nothing queues up behind a slow detection.
//
//   page -> worker
//     {type: 'init', markers: [{index, widthMetres, width, height, rgba: ArrayBuffer}],
//      calibration: text or null}
//     {type: 'frame', id, time, bitmap: ImageBitmap}            a camera picture (RGBA)
//     {type: 'frame', id, time, grey: ArrayBuffer, width, height, k: [fx, fy, cx, cy] or null}
//     {type: 'miss', id, time}                                  no picture this moment
//     {type: 'reset'}  {type: 'stop', index}
//   worker -> page
//     {type: 'ready', ms} or {type: 'failed', text}
//     {type: 'result', id, ms, trackMs, result, grey}   `result` as TrackerWorker.cpp describes
//                                              it; `ms` the worker's time for the picture, `trackMs`
//                                              the tracker's part of it; `grey` the buffer given back
// Buffers and bitmaps are transferred, never copied through JavaScript arrays.
var Module = {
  pending: [],
  ready: false,
  print: function(text) { console.log(text); },
  printErr: function(text) { console.warn(text); },
  onRuntimeInitialized: function() {
    Module.ready = true;
    var pending = Module.pending;
    Module.pending = [];
    pending.forEach(flowlensTrackerHandle);
  },
};

var flowlensTrackerCanvas = null;

function flowlensTrackerCopyIn(bytes) {
  var ptr = Module._flowlens_tracker_buffer(bytes.length);
  HEAPU8.set(bytes, ptr);
}

function flowlensTrackerResult(text) {
  return JSON.parse(UTF8ToString(text));
}

function flowlensTrackerHandle(message) {
  var started = performance.now();
  if (message.type === 'init') {
    for (var i = 0; i < message.markers.length; ++i) {
      var marker = message.markers[i];
      flowlensTrackerCopyIn(new Uint8Array(marker.rgba));
      Module._flowlens_tracker_add_marker(marker.index, marker.widthMetres, marker.width,
                                          marker.height);
    }
    if (message.calibration) {
      flowlensTrackerCopyIn(new TextEncoder().encode(message.calibration));
      if (!Module._flowlens_tracker_set_calibration()) {
        postMessage({ type: 'failed',
                      text: 'The calibration file: ' + UTF8ToString(Module._flowlens_tracker_error()) });
        return;
      }
    }
    if (!Module._flowlens_tracker_start()) {
      postMessage({ type: 'failed', text: UTF8ToString(Module._flowlens_tracker_error()) });
      return;
    }
    postMessage({ type: 'ready', ms: performance.now() - started });
  } else if (message.type === 'frame') {
    var width, height, channels, k = message.k || [0, 0, 0, 0];
    if (message.bitmap) {
      var bitmap = message.bitmap;
      width = bitmap.width;
      height = bitmap.height;
      if (!flowlensTrackerCanvas || flowlensTrackerCanvas.width !== width ||
          flowlensTrackerCanvas.height !== height) {
        flowlensTrackerCanvas = new OffscreenCanvas(width, height);
      }
      var context = flowlensTrackerCanvas.getContext('2d', { willReadFrequently: true });
      context.drawImage(bitmap, 0, 0);
      bitmap.close();
      flowlensTrackerCopyIn(context.getImageData(0, 0, width, height).data);
      channels = 4;
    } else {
      width = message.width;
      height = message.height;
      flowlensTrackerCopyIn(new Uint8Array(message.grey));
      channels = 1;
    }
    var read = performance.now();
    var result = flowlensTrackerResult(Module._flowlens_tracker_process(
      width, height, channels, message.maxSide || 0, message.time,
      k[0], k[1], k[2], k[3]));
    var reply = { type: 'result', id: message.id, generation: message.generation,
                  ms: performance.now() - started, trackMs: performance.now() - read,
                  result: result,
                  tag: message.tag };
    if (message.grey) {
      reply.grey = message.grey;
      postMessage(reply, [message.grey]);
    } else {
      postMessage(reply);
    }
  } else if (message.type === 'miss') {
    postMessage({ type: 'result', id: message.id, generation: message.generation, ms: 0,
                  tag: message.tag,
                  result: flowlensTrackerResult(Module._flowlens_tracker_miss(message.time)) });
  } else if (message.type === 'reset') {
    Module._flowlens_tracker_reset();
  } else if (message.type === 'stop') {
    Module._flowlens_tracker_stop(message.index);
  }
}

self.onmessage = function(event) {
  if (Module.ready) flowlensTrackerHandle(event.data);
  else Module.pending.push(event.data);
};
