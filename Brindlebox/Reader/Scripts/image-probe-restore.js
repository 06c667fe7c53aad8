// Gives the images newly judged visible their own addresses back, so that
// they load now that the reader lets them; the others keep the placeholder
// and load nothing.
(function () {
  var st = window.__bxImages;
  if (!st) return true;
  st.parked = st.parked.filter(function (el) {
    var b = el.__bx;
    if (!b || !b.visible) return true;
    delete el.__bx;
    if (b.loading === null) el.removeAttribute('loading'); else el.setAttribute('loading', b.loading);
    b.sources.forEach(function (s) { s[0].setAttribute('srcset', s[1]); });
    if (b.srcset === null) el.removeAttribute('srcset'); else el.setAttribute('srcset', b.srcset);
    el.setAttribute('src', b.src);
    return false;
  });
  return true;
})
