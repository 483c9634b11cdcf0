// The device of xr-again.txt (read by fake-webxr.js): the user leaves the first session once
// the dataset is shown; the second one starts without tracking for 20 frames, and the marker
// lies 0.15 m to the right of where it was.
window.flowlensFakeXrAgain = { warmUp: 20, marker: [0.15, 0.75, -0.5] };
window.flowlensFakeXrTouches = [
  { after: 'dropdown: 3 entries, selected 1', delay: 2, end: true },
];
