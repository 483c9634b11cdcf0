// Injected into a page by scripts/test-web.sh: records the addresses the page opens in new tabs
// (window.flowlensOpened) instead of opening them.
window.flowlensOpened = [];
window.open = function(url) {
  window.flowlensOpened.push(String(url));
  return null;
};
