// The measurement of a shown document's remote images, one step at a time.
// While their requests are still refused, each image's computed style is
// read as the page's rules give it with its own attributes; then it is
// parked on a placeholder of its declared size under `placeholderPath`
// (its srcset candidates too, their descriptors kept) and watched by the
// engine's own visibility (IntersectionObserver v2). The steps answer null
// until the first judgement; from then on each answers the addresses of
// the images newly judged visible: the engine says visible, its content box
// is larger than 3 x 3 CSS px, nothing this reading can see hides it, and
// its style as measured is the style it has with its own attributes. An
// image below the first screen is judged again once it comes into view.
(function (placeholderPath) {
  var st = window.__bxImages, now = performance.now();
  var de = document.documentElement, body = document.body;
  // A size attribute as the engine reads it; a percentage or no number is none.
  var declared = function (v) {
    var m = /^[ \t\n\f\r]*(\d+(?:\.\d*)?|\.\d+)(\s*%)?/.exec(v || '');
    return m && !m[2] ? Math.min(10000, Math.round(parseFloat(m[1]))) : null;
  };
  // The computed values (not the laid-out ones) of everything that places,
  // sizes or hides an image: the same whether it shows a placeholder or
  // nothing, unless a rule depends on the attributes the placeholder takes.
  var styled = ['display', 'visibility', 'opacity', 'position', 'top', 'left', 'right', 'bottom', 'z-index',
                'float', 'transform', 'translate', 'scale', 'rotate', 'filter', 'mix-blend-mode', 'clip', 'clip-path',
                '-webkit-mask-image', '-webkit-mask-box-image-source', 'object-fit', 'object-position',
                'content-visibility', 'width', 'height', 'min-width', 'min-height', 'max-width', 'max-height',
                'aspect-ratio', 'box-sizing', 'vertical-align', 'margin-top', 'margin-right', 'margin-bottom',
                'margin-left', 'padding-top', 'padding-right', 'padding-bottom', 'padding-left', 'border-top-width',
                'border-right-width', 'border-bottom-width', 'border-left-width', 'overflow-x', 'overflow-y'];
  var signature = function (el) {
    var map = el.computedStyleMap ? el.computedStyleMap() : null, cs = getComputedStyle(el);
    return styled.map(function (p) {
      try { var v = map && map.get(p); if (v) return v.toString(); } catch (e) {}
      return cs.getPropertyValue(p);
    });
  };
  // The engine styles an image that shows its alternative text a little
  // differently: inline-block where it is inline, without the sizes its
  // attributes give, and in quirks mode a missing side as long as the
  // given one. Those differences are no rule's.
  var D = styled.indexOf('display'), W = styled.indexOf('width'), H = styled.indexOf('height'),
      A = styled.indexOf('aspect-ratio');
  var attributeSize = function (v) {
    var m = /^[ \t\n\f\r]*(\d+(?:\.\d+)?)(\s*%)?/.exec(v || '');
    return m ? parseFloat(m[1]) + (m[2] ? '%' : 'px') : null;
  };
  var sameStyle = function (el, real, now) {
    for (var k = 0; k < styled.length; ++k) {
      if (real[k] === now[k]) continue;
      if (k === D && real[k] === 'inline-block' && now[k] === 'inline') continue;
      if (k === H && now[k] === 'auto' && real[H] === real[W]) continue;
      if (k === W && now[k] === 'auto' && real[W] === real[H]) continue;
      if (real[k] === 'auto' && (k === W || k === H) &&
          now[k] === attributeSize(el.getAttribute(k === W ? 'width' : 'height'))) continue;
      if (k === A && real[k] === 'auto' && /^auto /.test(now[k])) continue;
      return false;
    }
    return true;
  };
  if (!st) {
    st = window.__bxImages = { start: now, parked: [], pending: new Set(), phase: 'loading', io: null, seen: new Map() };
    var base = location.protocol + '//' + location.host + placeholderPath;
    var rewrite = function (set, ph) {
      var out = [], i = 0, n = set.length;
      while (i < n) {
        while (i < n && /[\s,]/.test(set[i])) ++i;
        if (i >= n) break;
        var j = i;
        while (j < n && !/\s/.test(set[j])) ++j;
        var url = set.slice(i, j), desc = '';
        if (/,$/.test(url)) { i = j; }
        else {
          var k = j, depth = 0;
          while (k < n && (set[k] !== ',' || depth > 0)) { if (set[k] === '(') ++depth; else if (set[k] === ')') --depth; ++k; }
          desc = set.slice(j, k).trim();
          i = k + 1;
        }
        out.push(ph + (desc ? ' ' + desc : ''));
      }
      return out.join(', ');
    };
    var images = Array.prototype.slice.call(document.images).filter(function (el) {
      return el.getAttribute('src') !== null && /^https?:/i.test(el.src);
    });
    // A rule may name an address in any part of its selector: on the image
    // itself, or through a sibling or an ancestor. A placeholder's address
    // would match other rules than the real one, so every rule that names
    // one of the attributes a placeholder takes is keyed on a copy of the
    // attributes as written instead, and the page is measured with its own
    // addresses throughout. Where a rule cannot be rekeyed, nothing loads.
    var copy = 'data-bx' + Math.random().toString(36).slice(2) + '-';
    var named = /\[\s*((?:[\w-]*|\*)\|)?(src|srcset|loading)\s*(?=[\]=~|^$*\s])/gi;
    st.rekeyed = true;
    document.querySelectorAll('[src],[srcset],[loading]').forEach(function (el) {
      ['src', 'srcset', 'loading'].forEach(function (a) {
        var v = el.getAttribute(a);
        if (v !== null) el.setAttribute(copy + a, v);
      });
    });
    // A sheet whose rules cannot be read came from outside the message:
    // the reader refused it, so it holds no rule the engine applies.
    var rulesOf = function (sheet) { try { return sheet.cssRules || []; } catch (e) { return []; } };
    var rekey = function (list) {
      for (var k = 0; k < list.length; ++k) {
        var r = list[k];
        try {
          if (r.styleSheet) rekey(rulesOf(r.styleSheet));
          if (r.selectorText !== undefined && named.test(r.selectorText)) {
            named.lastIndex = 0;
            r.selectorText = r.selectorText.replace(named, function (m, ns, name) {
              return '[' + (ns || '') + copy + name.toLowerCase();
            });
            named.lastIndex = 0;
            if (named.test(r.selectorText)) st.rekeyed = false;
          }
          named.lastIndex = 0;
          if (r.cssRules) rekey(r.cssRules);
        } catch (e) { st.rekeyed = false; }
      }
    };
    for (var k = 0; k < document.styleSheets.length; ++k) rekey(rulesOf(document.styleSheets[k]));
    // Read first, all of them, with the page as it was written.
    var real = images.map(signature);
    images.forEach(function (el, n) {
      var src = el.getAttribute('src');
      var w = declared(el.getAttribute('width')), h = declared(el.getAttribute('height'));
      var ph = base + (w === null ? 100 : w) + 'x' + (h === null ? 100 : h) + '.svg';
      var b = { src: src, srcset: el.getAttribute('srcset'), loading: el.getAttribute('loading'), url: el.src,
                sources: [], real: real[n] };
      if (el.parentElement && el.parentElement.localName === 'picture')
        Array.prototype.forEach.call(el.parentElement.children, function (s) {
          if (s.localName !== 'source' || s.getAttribute('srcset') === null) return;
          b.sources.push([s, s.getAttribute('srcset')]);
          s.setAttribute('srcset', rewrite(s.getAttribute('srcset'), ph));
        });
      el.__bx = b;
      el.setAttribute('loading', 'eager');
      if (b.srcset !== null) el.setAttribute('srcset', rewrite(b.srcset, ph));
      el.setAttribute('src', ph);
      st.parked.push(el);
      st.pending.add(el);
    });
    return null;
  }
  if (st.phase === 'loading') {
    if (st.parked.some(function (el) { return !el.complete; }) && now - st.start < 4000) return null;
    st.phase = 'observing';
    st.observed = now;
    var v2 = typeof IntersectionObserver === 'function' && typeof IntersectionObserverEntry === 'function' &&
             'isVisible' in IntersectionObserverEntry.prototype;
    // Without the engine's word on visibility nothing loads.
    if (!v2 || !st.parked.length) { st.phase = 'done'; return []; }
    try {
      st.io = new IntersectionObserver(function (entries) {
        entries.forEach(function (e) { st.seen.set(e.target, e); });
      }, { trackVisibility: true, delay: 100 });
      st.parked.forEach(function (el) { st.io.observe(el); });
    } catch (e) { st.phase = 'done'; return []; }
    return null;
  }
  if (st.phase === 'done') return [];
  if (st.phase === 'observing') {
    if (st.seen.size < st.parked.length && now - st.observed < 1500) return null;
    st.phase = 'watching';
  }

  var docW = Math.max(de.scrollWidth, body ? body.scrollWidth : 0);
  var docH = Math.max(de.scrollHeight, body ? body.scrollHeight : 0);
  var px = function (v, size) {
    var m = /^(-?[\d.]+)(px|%)?$/.exec(v.trim());
    if (!m) return null;
    return m[2] === '%' ? parseFloat(m[1]) * size / 100 : parseFloat(m[1]);
  };
  // The box a clip path leaves of an element's box `pr`, in the page's
  // coordinates: undefined when there is no clip path, null when it is one
  // this reading cannot measure (a path or a reference), so such an image
  // counts as unseen rather than loading unmeasured.
  var clipShape = function (clip, pr) {
    if (!clip || clip === 'none') return undefined;
    var m = /^(inset|circle|ellipse|polygon)\((.*)\)$/.exec(clip.trim());
    if (!m) return null;
    var args = m[2].trim(), w = pr.width, h = pr.height;
    var at = function (pos) {
      var v = (pos || '50% 50%').trim().split(/\s+/);
      var x = v[0] === 'left' ? '0%' : v[0] === 'right' ? '100%' : v[0] === 'center' ? '50%' : v[0];
      var y = v.length > 1 ? (v[1] === 'top' ? '0%' : v[1] === 'bottom' ? '100%' : v[1] === 'center' ? '50%' : v[1]) : '50%';
      return [px(x, w), px(y, h)];
    };
    var radius = function (r, side, cx, cy, size) {
      if (r === 'closest-side') return side === 'x' ? Math.min(cx, w - cx) : side === 'y' ? Math.min(cy, h - cy)
                                       : Math.min(cx, w - cx, cy, h - cy);
      if (r === 'farthest-side') return side === 'x' ? Math.max(cx, w - cx) : side === 'y' ? Math.max(cy, h - cy)
                                        : Math.max(cx, w - cx, cy, h - cy);
      return px(r, size);
    };
    if (m[1] === 'inset') {
      var v = args.split(/\s+round\s+/)[0].trim().split(/\s+/);
      while (v.length < 4) v.push(v[v.length > 1 ? v.length - 2 : 0]);
      var it = px(v[0], h), ir = px(v[1], w), ib = px(v[2], h), il = px(v[3], w);
      if (it === null || ir === null || ib === null || il === null) return null;
      return { l: pr.left + il, r: pr.right - ir, t: pr.top + it, b: pr.bottom - ib };
    }
    if (m[1] === 'circle' || m[1] === 'ellipse') {
      var parts = args.split(/\s+at\s+/), radii = parts[0].trim() ? parts[0].trim().split(/\s+/) : [];
      var c = at(parts[1]);
      if (c[0] === null || c[1] === null) return null;
      var rx, ry;
      if (m[1] === 'circle') {
        rx = ry = radius(radii[0] || 'closest-side', 'both', c[0], c[1], Math.sqrt((w * w + h * h) / 2));
      } else {
        rx = radius(radii[0] || 'closest-side', 'x', c[0], c[1], w);
        ry = radius(radii[1] || 'closest-side', 'y', c[0], c[1], h);
      }
      if (rx === null || ry === null) return null;
      return { l: pr.left + c[0] - rx, r: pr.left + c[0] + rx, t: pr.top + c[1] - ry, b: pr.top + c[1] + ry };
    }
    var points = args.replace(/^(nonzero|evenodd)\s*,/, '').split(',');
    var box = { l: Infinity, r: -Infinity, t: Infinity, b: -Infinity };
    for (var i = 0; i < points.length; ++i) {
      var xy = points[i].trim().split(/\s+/);
      var x = px(xy[0] || '', w), y = px(xy[1] || '', h);
      if (x === null || y === null) return null;
      box.l = Math.min(box.l, pr.left + x); box.r = Math.max(box.r, pr.left + x);
      box.t = Math.min(box.t, pr.top + y); box.b = Math.max(box.b, pr.top + y);
    }
    return box;
  };
  // An object position that keeps the picture in its box: percentages
  // from 0 to 100 (keywords compute to those) or nothing at all.
  var keptInBox = function (position) {
    return (position || '50% 50%').trim().split(/\s+/).every(function (v) {
      var m = /^(-?[\d.]+)(%|px)?$/.exec(v);
      return m && (m[2] === '%' ? parseFloat(m[1]) >= 0 && parseFloat(m[1]) <= 100 : parseFloat(m[1]) === 0);
    });
  };
  var visibleOf = function (el) {
    if (!el.getClientRects().length) return false;
    var r = el.getBoundingClientRect(), es = getComputedStyle(el);
    // The content box, as large as it is drawn.
    var fx = el.offsetWidth ? r.width / el.offsetWidth : 0, fy = el.offsetHeight ? r.height / el.offsetHeight : 0;
    var cw = (el.clientWidth - parseFloat(es.paddingLeft) - parseFloat(es.paddingRight)) * fx;
    var ch = (el.clientHeight - parseFloat(es.paddingTop) - parseFloat(es.paddingBottom)) * fy;
    if (!(cw > 3 && ch > 3)) return false;
    if (!keptInBox(es.objectPosition)) return false;
    var ax = r.left + window.scrollX, ay = r.top + window.scrollY;
    if (ax + r.width <= 0 || ay + r.height <= 0 || ax >= docW || ay >= docH) return false;
    var box = { l: r.left, t: r.top, r: r.right, b: r.bottom }, opacity = 1;
    for (var p = el; p && p.nodeType === 1; p = p.parentElement) {
      var s = getComputedStyle(p), pr = p.getBoundingClientRect(), m;
      opacity *= parseFloat(s.opacity);
      var filters = /opacity\(\s*([\d.]+)(%?)\s*\)/g;
      while ((m = filters.exec(s.filter))) opacity *= m[2] ? parseFloat(m[1]) / 100 : parseFloat(m[1]);
      if (p === el && s.visibility !== 'visible') return false;
      // What this reading cannot measure keeps an image blocked.
      if ((s.webkitMaskImage && s.webkitMaskImage !== 'none') || (s.maskImage && s.maskImage !== 'none') ||
          (s.webkitMaskBoxImageSource && s.webkitMaskBoxImageSource !== 'none')) return false;
      if (s.mixBlendMode !== 'normal') return false;
      if (s.contentVisibility && s.contentVisibility !== 'visible') return false;
      if (p !== el && p !== de && p !== body) {
        if (s.overflowX !== 'visible') { box.l = Math.max(box.l, pr.left); box.r = Math.min(box.r, pr.right); }
        if (s.overflowY !== 'visible') { box.t = Math.max(box.t, pr.top); box.b = Math.min(box.b, pr.bottom); }
      }
      if (s.clip && s.clip !== 'auto' && (s.position === 'absolute' || s.position === 'fixed')) {
        var c = /rect\(([^,]+),([^,]+),([^,]+),([^)]+)\)/.exec(s.clip);
        if (c) {
          var ct = c[1].trim() === 'auto' ? 0 : px(c[1], 0), cr = c[2].trim() === 'auto' ? pr.width : px(c[2], 0);
          var cb = c[3].trim() === 'auto' ? pr.height : px(c[3], 0), cl = c[4].trim() === 'auto' ? 0 : px(c[4], 0);
          if (ct !== null && cr !== null && cb !== null && cl !== null) {
            box.l = Math.max(box.l, pr.left + cl); box.r = Math.min(box.r, pr.left + cr);
            box.t = Math.max(box.t, pr.top + ct); box.b = Math.min(box.b, pr.top + cb);
          }
        }
      }
      var shape = clipShape(s.clipPath, pr);
      if (shape === null) return false;
      if (shape) {
        box.l = Math.max(box.l, shape.l); box.r = Math.min(box.r, shape.r);
        box.t = Math.max(box.t, shape.t); box.b = Math.min(box.b, shape.b);
      }
    }
    if (opacity < 0.1) return false;
    if (box.r - box.l <= 3 || box.b - box.t <= 3) return false;
    return true;
  };
  // The images still blocked that the engine now says a person sees.
  var out = [];
  if (!st.rekeyed) return out;
  st.pending.forEach(function (el) {
    var e = st.seen.get(el);
    if (!e || !e.isIntersecting || e.isVisible !== true) return;
    if (!el.isConnected || !sameStyle(el, el.__bx.real, signature(el)) || !visibleOf(el)) return;
    el.__bx.visible = true;
    st.pending.delete(el);
    st.io.unobserve(el);
    out.push(el.__bx.url);
  });
  return out;
})
