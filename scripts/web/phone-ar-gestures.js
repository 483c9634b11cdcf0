// The fingers of a phone user in the AR session of the page opened plainly (scripts/test-web.sh,
// "a phone's paths"): marker mode was entered on the page before the session; once the app's
// tracker finds the marker in the session's camera picture, the dataset list (at 270, 105 of the
// 540x960 view), its entry "lid driven cavity" below it, and, once the size query for it has
// been answered, "View once" on the download prompt.
window.flowlensFakeXrTouches = [
  { when: 'window.flowlens.camera && window.flowlens.camera.results.some(function(r) { ' +
          'return r.markers && r.markers.length > 0; })', delay: 5, from: [270, 105] },
  { when: 'true', delay: 30, from: [270, 270] },
  { when: "performance.getEntriesByType('resource').some(function(e) { " +
          "return /lid_driven_cavity$/.test(e.name); })", delay: 30, from: [380, 555] },
];
