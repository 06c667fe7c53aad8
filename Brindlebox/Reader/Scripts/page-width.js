// The document's address, the width of what it lays out and the width it
// is shown in, for fitting wide mail to the pane.
(function () {
  var d = document.documentElement, b = document.body;
  return [location.href, Math.max(d.scrollWidth, b ? b.scrollWidth : 0), d.clientWidth];
})
