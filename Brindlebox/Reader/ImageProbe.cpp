#include "Reader/ImageProbe.h"

#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <memory>

namespace bx {

namespace {

// One step of the measurement; answers null until it is done, then the list
// of [address, visible] pairs. The first step parks every http(s) image on a
// placeholder; later steps wait for the placeholders to be drawn and for the
// engine's own visibility, then judge.
const char* const stepScript = R"JS((function () {
  var st = window.__bxImages, now = performance.now();
  if (!st) {
    st = window.__bxImages = { start: now, parked: [], phase: 'loading', io: null, seen: new Map() };
    var base = location.protocol + '//' + location.host + 'PLACEHOLDER';
    // A size attribute as the engine reads it; a percentage or no number is none.
    var declared = function (v) {
      var m = /^[ \t\n\f\r]*(\d+(?:\.\d*)?|\.\d+)(\s*%)?/.exec(v || '');
      return m && !m[2] ? Math.min(10000, Math.round(parseFloat(m[1]))) : null;
    };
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
    Array.prototype.slice.call(document.images).forEach(function (el) {
      var src = el.getAttribute('src');
      if (src === null || !/^https?:/i.test(el.src)) return;
      var w = declared(el.getAttribute('width')), h = declared(el.getAttribute('height'));
      var ph = base + (w === null ? 100 : w) + 'x' + (h === null ? 100 : h) + '.svg';
      var b = { src: src, srcset: el.getAttribute('srcset'), loading: el.getAttribute('loading'), url: el.src, sources: [] };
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
    });
    return null;
  }
  if (st.phase === 'loading') {
    if (st.parked.some(function (el) { return !el.complete; }) && now - st.start < 4000) return null;
    st.phase = 'observing';
    st.observed = now;
    var v2 = typeof IntersectionObserver === 'function' && typeof IntersectionObserverEntry === 'function' &&
             'isVisible' in IntersectionObserverEntry.prototype && document.visibilityState === 'visible';
    if (v2 && st.parked.length) {
      try {
        st.io = new IntersectionObserver(function (entries) {
          entries.forEach(function (e) { st.seen.set(e.target, e); });
        }, { trackVisibility: true, delay: 100 });
        st.parked.forEach(function (el) { st.io.observe(el); });
        return null;
      } catch (e) { st.io = null; }
    }
  }
  if (st.io && st.seen.size < st.parked.length && now - st.observed < 1500) return null;
  if (st.io) st.io.disconnect();

  var de = document.documentElement, body = document.body;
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
  var visibleOf = function (el) {
    if (!el.getClientRects().length) return false;
    var r = el.getBoundingClientRect();
    if (!(r.width > 2 && r.height > 2)) return false;
    var ax = r.left + window.scrollX, ay = r.top + window.scrollY;
    if (ax + r.width <= 0 || ay + r.height <= 0 || ax >= docW || ay >= docH) return false;
    var box = { l: r.left, t: r.top, r: r.right, b: r.bottom }, opacity = 1;
    for (var p = el; p && p.nodeType === 1; p = p.parentElement) {
      var s = getComputedStyle(p), pr = p.getBoundingClientRect(), m;
      opacity *= parseFloat(s.opacity);
      var filters = /opacity\(\s*([\d.]+)(%?)\s*\)/g;
      while ((m = filters.exec(s.filter))) opacity *= m[2] ? parseFloat(m[1]) / 100 : parseFloat(m[1]);
      if (p === el && s.visibility !== 'visible') return false;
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
    if (box.r - box.l <= 2 || box.b - box.t <= 2) return false;
    var e = st.seen.get(el);
    if (e && e.isIntersecting && e.isVisible === false) return false;
    return true;
  };
  var out = [];
  st.parked.forEach(function (el) {
    el.__bx.visible = visibleOf(el);
    out.push([el.__bx.url, el.__bx.visible]);
  });
  return out;
})())JS";

// Gives the visible images their own addresses back; the others keep the
// placeholder and load nothing.
const char* const restoreScript = R"JS((function () {
  var st = window.__bxImages;
  if (!st) return true;
  delete window.__bxImages;
  st.parked.forEach(function (el) {
    var b = el.__bx;
    if (!b) return;
    delete el.__bx;
    if (b.loading === null) el.removeAttribute('loading'); else el.setAttribute('loading', b.loading);
    if (!b.visible) return;
    b.sources.forEach(function (s) { s[0].setAttribute('srcset', s[1]); });
    if (b.srcset === null) el.removeAttribute('srcset'); else el.setAttribute('srcset', b.srcset);
    el.setAttribute('src', b.src);
  });
  return true;
})())JS";

constexpr int stepMs = 30;
constexpr int maxSteps = 400;  // the script's own limits end it long before

struct Run {
  QPointer<QWebEnginePage> page;
  std::function<bool()> alive;
  std::function<void(const QStringList&, std::function<void()>)> measured;
  std::function<void()> restored;
  QString script;
  int steps = 0;
};

void restore(const std::shared_ptr<Run>& run) {
  if (!run->page) return;
  run->page->runJavaScript(QString::fromLatin1(restoreScript), QWebEngineScript::ApplicationWorld,
                           [run](const QVariant&) {
    if (run->page && run->alive()) run->restored();
  });
}

void step(const std::shared_ptr<Run>& run) {
  if (!run->page || !run->alive()) return;
  run->page->runJavaScript(run->script, QWebEngineScript::ApplicationWorld, [run](const QVariant& v) {
    if (!run->page || !run->alive()) return;
    if (v.typeId() != QMetaType::QVariantList && ++run->steps < maxSteps) {
      QTimer::singleShot(stepMs, run->page, [run] { step(run); });
      return;
    }
    QStringList visible;
    for (const QVariant& entry : v.toList()) {
      const QVariantList pair = entry.toList();
      if (pair.size() == 2 && pair[1].toBool()) visible << pair[0].toString();
    }
    run->measured(visible, [run] { restore(run); });
  });
}

} // namespace

void ImageProbe::measure(QWebEnginePage* page, std::function<bool()> alive,
                         std::function<void(const QStringList&, std::function<void()>)> measured,
                         std::function<void()> restored) {
  auto run = std::make_shared<Run>();
  run->page = page;
  run->alive = std::move(alive);
  run->measured = std::move(measured);
  run->restored = std::move(restored);
  run->script = QString::fromLatin1(stepScript).replace(QStringLiteral("PLACEHOLDER"),
                                                        QString::fromLatin1(placeholderPath));
  step(run);
}

} // namespace bx
