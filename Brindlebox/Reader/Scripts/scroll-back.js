// Scrolls the new document back to where the person was; false while the
// old document still answers or the new one is not yet long enough.
(function (url, x, y) {
  var d = document.scrollingElement || document.documentElement;
  if (location.href !== url || !d || d.scrollHeight < y + window.innerHeight) return false;
  window.scrollTo(x, y);
  return true;
})
