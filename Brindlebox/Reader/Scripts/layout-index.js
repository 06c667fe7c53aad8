// Where every box and every text of a large page lies, in the page's own
// coordinates, so that a click reads the boxes that can meet a link rather
// than every box of the page. Reading them all costs about a second on a
// page of 90,000 elements: they are read once, and again only when the
// layout may have changed since. Answers the index, or null where it cannot
// be trusted (then a click fails closed). It reads and never leaves a change
// in the document.
(function () {
  'use strict';
  var band = 512, tallBands = 64;
  var de = document.documentElement, body = document.body || de;
  var old = window.__bxLayout;

  // Rules under a pseudo-class that a person's pointer, keyboard or the
  // page's own state turns on, and that move or size boxes: with one, any
  // hover may lay the page out anew.
  var dynamic = /:(hover|active|focus|focus-within|focus-visible|target|target-within|checked|indeterminate|placeholder-shown|valid|invalid|user-valid|user-invalid|in-range|out-of-range|autofill|-webkit-autofill|open|closed|fullscreen|modal|playing|paused|default|-webkit-drag)\b/i;
  var paintOnly = /^(color|background(-.*)?|text-decoration(-.*)?|opacity|cursor|outline(-.*)?|border(-(top|right|bottom|left))?-color|box-shadow|text-shadow|filter|fill|fill-opacity|stroke(-.*)?|caret-color|visibility|transition(-.*)?|-webkit-text-fill-color|-webkit-text-stroke-color|text-emphasis-color|column-rule-color|accent-color|-webkit-tap-highlight-color|mix-blend-mode|pointer-events|user-select|-webkit-user-select)$/;
  var movingPosition = /^(fixed|sticky|-webkit-sticky)$/;

  // Shadows, outlines and reflections, which draw outside their boxes.
  function inky(st) {
    return !!(st.getPropertyValue('box-shadow') || st.getPropertyValue('-webkit-box-shadow') ||
              st.getPropertyValue('outline-style') || st.getPropertyValue('outline-width') ||
              st.getPropertyValue('text-shadow') || st.getPropertyValue('-webkit-box-reflect'));
  }
  var pseudoElements = /::?(before|after|marker|first-line|first-letter|selection|placeholder|backdrop|-webkit-[\w-]+)\b/gi;

  // A sheet whose rules cannot be read came from outside the message: the
  // reader refused it, so it holds no rule the engine applies.
  function rulesOf(sheet) { try { return sheet.cssRules || []; } catch (e) { return []; } }

  function sheetFacts() {
    var facts = { dynamic: false, media: [], moving: [], ink: [] };
    function rules(list) {
      for (var k = 0; k < list.length; ++k) {
        var r = list[k];
        if (r.media && r.conditionText !== undefined) facts.media.push(r.conditionText);
        else if (r.media && r.media.mediaText) facts.media.push(r.media.mediaText);
        if (r.selectorText && r.style) {
          if (inky(r.style)) facts.ink.push(r.selectorText);
          if (dynamic.test(r.selectorText))
            for (var i = 0; i < r.style.length; ++i) if (!paintOnly.test(r.style[i])) facts.dynamic = true;
          if (movingPosition.test(r.style.getPropertyValue('position'))) facts.moving.push(r.selectorText);
        }
        if (r.styleSheet) rules(rulesOf(r.styleSheet));
        if (r.cssRules) rules(r.cssRules);
      }
    }
    for (var k = 0; k < document.styleSheets.length; ++k) rules(rulesOf(document.styleSheets[k]));
    return facts;
  }

  function fresh(L) {
    if (!L || L.dirty || L.observer.takeRecords().length) return false;
    if (innerWidth !== L.w || innerHeight !== L.h || devicePixelRatio !== L.dpr) return false;
    if (document.fonts.status !== 'loaded' || document.fonts.size !== L.fonts) return false;
    // A running animation or transition moves boxes between frames.
    if (document.getAnimations().length) return false;
    for (var k = 0; k < L.media.length; ++k) if (matchMedia(L.media[k][0]).matches !== L.media[k][1]) return false;
    return true;
  }
  if (old && fresh(old)) return old;
  if (old) { old.observer.disconnect(); window.__bxLayout = null; }

  var facts;
  try { facts = sheetFacts(); } catch (e) { return null; }
  // Boxes that move on their own, or that the index cannot follow.
  if (facts.dynamic || document.querySelector('marquee, animate, animateTransform, animateMotion, set')) return null;
  if (document.fonts.status !== 'loaded' || document.getAnimations().length) return null;

  var L = { dirty: false, w: innerWidth, h: innerHeight, dpr: devicePixelRatio, fonts: document.fonts.size,
            media: facts.media.map(function (m) { return [m, matchMedia(m).matches]; }),
            bands: new Map(), tall: [], live: [] };
  // Anything that may change the layout marks the index stale; scrolling
  // the page itself does not (boxes are kept in page coordinates, and what
  // moves with the viewport is read live).
  if (!window.__bxLayoutWatch) {
    window.__bxLayoutWatch = function (ev) {
      if (ev && ev.type === 'scroll' && (ev.target === document || ev.target === window)) return;
      if (window.__bxLayout) window.__bxLayout.dirty = true;
    };
    ['resize', 'load', 'error', 'scroll', 'input', 'change', 'toggle', 'transitionrun', 'transitionend',
     'animationstart', 'animationend', 'animationiteration', 'beforematch'].forEach(function (t) {
      window.addEventListener(t, window.__bxLayoutWatch, true);
      document.addEventListener(t, window.__bxLayoutWatch, true);
    });
    document.fonts.addEventListener('loadingdone', window.__bxLayoutWatch);
  }
  L.observer = new MutationObserver(function () { L.dirty = true; });
  L.observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });

  // What is fixed or sticky, and all it holds, is read live at each click.
  var live = new Set();
  var addLive = function (e) {
    if (live.has(e)) return;
    live.add(e);
    e.querySelectorAll('*').forEach(function (d) { live.add(d); });
  };
  try {
    facts.moving.forEach(function (sel) {
      document.querySelectorAll(sel.replace(pseudoElements, '') || '*').forEach(addLive);
    });
  } catch (e) { return null; }
  document.querySelectorAll('[style*="fixed" i],[style*="sticky" i]').forEach(function (e) {
    if (movingPosition.test(e.style.position)) addLive(e);
  });
  L.live = Array.from(live);

  var sx = scrollX, sy = scrollY;
  var put = function (node, r) {
    var top = r.top + sy, bottom = r.bottom + sy;
    var from = Math.floor(top / band), to = Math.floor(bottom / band);
    if (to - from > tallBands) { L.tall.push(node); return true; }
    for (var b = from; b <= to; ++b) {
      var list = L.bands.get(b);
      if (!list) L.bands.set(b, list = []);
      if (list[list.length - 1] !== node) list.push(node);
    }
    return false;
  };
  var all = document.getElementsByTagName('*');
  for (var k = 0; k < all.length; ++k) {
    var e = all[k];
    if (live.has(e)) continue;
    var rs = e.getClientRects();
    for (var i = 0; i < rs.length; ++i) if (put(e, rs[i])) break;
  }
  var range = document.createRange(), walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT), t;
  while ((t = walker.nextNode())) {
    if (!/\S/.test(t.data) || (t.parentElement && live.has(t.parentElement))) continue;
    range.selectNodeContents(t);
    var ts = range.getClientRects();
    for (var j = 0; j < ts.length; ++j) if (put(t, ts[j])) break;
  }
  // Elements that draw outside their boxes, placed as far as they reach.
  var ink = new Set();
  try {
    facts.ink.forEach(function (sel) {
      document.querySelectorAll(sel.replace(pseudoElements, '') || '*').forEach(function (e) { ink.add(e); });
    });
  } catch (e) { return null; }
  document.querySelectorAll('[style*="shadow" i],[style*="outline" i],[style*="reflect" i]').forEach(function (e) {
    if (inky(e.style)) ink.add(e);
  });
  var plainBands = L.bands, plainTall = L.tall;
  L.bands = L.inkBands = new Map();
  L.tall = L.inkTall = [];
  var reachOf = function (e) {
    var st = getComputedStyle(e), far = 0;
    [st.boxShadow, st.textShadow].forEach(function (list) {
      if (!list || list === 'none') return;
      list.replace(/\([^)]*\)/g, '').split(',').forEach(function (sh) {
        var n = (sh.match(/-?[\d.]+px/g) || []).map(function (v) { return Math.abs(parseFloat(v)); });
        far = Math.max(far, (n[0] || 0) + (n[1] || 0) + 2 * (n[2] || 0) + (n[3] || 0));
      });
    });
    if (st.outlineStyle !== 'none') far = Math.max(far, Math.abs(parseFloat(st.outlineOffset) || 0) + (parseFloat(st.outlineWidth) || 0));
    if (st.webkitBoxReflect && st.webkitBoxReflect !== 'none') {
      var b = e.getBoundingClientRect(), m = /-?[\d.]+px/.exec(st.webkitBoxReflect);
      far = Math.max(far, Math.max(b.width, b.height) + (m ? Math.abs(parseFloat(m[0])) : 0));
    }
    return far + 1;
  };
  ink.forEach(function (e) {
    if (live.has(e)) return;
    var far = reachOf(e), b = e.getBoundingClientRect();
    if (b.width || b.height) put(e, { top: b.top - far, bottom: b.bottom + far });
  });
  L.bands = plainBands;
  L.tall = plainTall;
  if (L.observer.takeRecords().length) return null;
  // The nodes whose boxes may meet `areas` (in the viewport's coordinates):
  // those in the bands they cross, the tall ones, and those read live.
  L.near = function (areas) {
    var found = new Set(), py = scrollY;
    areas.forEach(function (r) {
      for (var b = Math.floor((r.top + py) / band), to = Math.floor((r.bottom + py) / band); b <= to; ++b)
        (L.bands.get(b) || []).forEach(function (n) { found.add(n); });
    });
    L.tall.forEach(function (n) { found.add(n); });
    L.live.forEach(function (n) { found.add(n); });
    return found;
  };
  // The elements that may draw a shadow, an outline or a reflection over
  // `areas`.
  L.nearInk = function (areas) {
    var found = new Set(), py = scrollY;
    areas.forEach(function (r) {
      for (var b = Math.floor((r.top + py) / band), to = Math.floor((r.bottom + py) / band); b <= to; ++b)
        (L.inkBands.get(b) || []).forEach(function (n) { found.add(n); });
    });
    L.inkTall.forEach(function (n) { found.add(n); });
    L.live.forEach(function (n) { if (ink.has(n)) found.add(n); });
    return found;
  };
  window.__bxLayout = L;
  return L;
})
