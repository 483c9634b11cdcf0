// Injected into a test page (run-page.mjs --inject): a browser without getUserMedia.
Object.defineProperty(navigator, 'mediaDevices', { value: undefined, configurable: true });
