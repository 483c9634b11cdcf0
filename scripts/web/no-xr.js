// Injected into a test page (run-page.mjs --inject): a browser without WebXR, as an iPhone's.
Object.defineProperty(navigator, 'xr', { value: undefined, configurable: true });
