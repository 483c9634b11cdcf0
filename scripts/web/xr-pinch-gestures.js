// The fingers of xr-pinch.txt on the scripted WebXR device (read by fake-webxr.js): two fingers
// around the middle of the 540x960 view moved from 150 to 300 pixels apart together, then a tap
// on the pause button (at 485, 790).
window.flowlensFakeXrTouches = [
  { after: 'text pauseButton: Play', delay: 5, from: [195, 480], to: [120, 480], steps: 10 },
  { after: 'text pauseButton: Play', delay: 5, from: [345, 480], to: [420, 480], steps: 10 },
  { after: 'text pauseButton: Play', delay: 30, from: [485, 790] },
];
