// The camera path's test hook (run-page.mjs --inject): reads the frame number that
// make-camera-video.mjs put along the bottom edge of each picture the page hands to the tracker.
window.flowlensCameraTag = function(bitmap) {
  var canvas = window.flowlensCameraTagCanvas ||
               (window.flowlensCameraTagCanvas = new OffscreenCanvas(640, 1));
  var context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(bitmap, 0, bitmap.height * (474 / 480), bitmap.width, 1, 0, 0, 640, 1);
  var row = context.getImageData(0, 0, 640, 1).data;
  var n = 0;
  for (var bit = 0; bit < 16; ++bit) {
    if (row[(bit * 40 + 20) * 4] < 128) n |= 1 << bit;
  }
  return n;
};
