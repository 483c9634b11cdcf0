// The device of xr-turn.txt (read by fake-webxr.js): turned to landscape once the marker is
// found, then a finger on the pause button at its place in the 960x540 view.
window.flowlensFakeXrTurn = 'status: Marker found';
window.flowlensFakeXrTouches = [
  { after: 'status: Marker found', delay: 10, from: [928, 444] },
];
