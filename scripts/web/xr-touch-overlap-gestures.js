// The fingers of xr-touch-overlap.txt on the scripted WebXR device (read by fake-webxr.js),
// which offers no image tracking and whose hit test along the view finds nothing: the screen
// anchors A (at 140, 580 of the 540x960 view) and B (at 400, 580) dragged to where the floor
// points of xr-overlap.txt's two hits are seen, then a tap on "Place" (at 100, 900).
window.flowlensFakeXrNoImages = true;
window.flowlensFakeXrViewerHits = false;
window.flowlensFakeXrTouches = [
  { after: 'status: Downloading successful', delay: 5, from: [140, 580],
    toWorld: [-0.15, 0.75, -0.5], steps: 10 },
  { after: 'status: Downloading successful', delay: 30, from: [400, 580],
    toWorld: [0.15, 0.75, -0.5], steps: 10 },
  { after: 'status: Downloading successful', delay: 60, from: [100, 900] },
];
