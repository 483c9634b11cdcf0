// The fingers of xr-touch.txt on the scripted WebXR device (read by fake-webxr.js): a tap on
// "Marker mode" (the main menu's button at 270, 400 of the 540x960 view), then the user leaves
// the session.
window.flowlensFakeXrTouches = [
  { after: 'text switchToQR: Marker mode', delay: 2, from: [270, 400] },
  { after: 'status: Marker found', delay: 5, end: true },
];
