#include "Reader/LinkProbe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <memory>

namespace bx {

namespace {

// Runs with the address of the click as its argument and answers
// {links, unreadable, pieces}. It reads and never leaves a change behind.
const char* const probeScript = R"JS((function (target, hrefs) {
  'use strict';
  var out = { links: 0, unreadable: '', pieces: [] };
  var XLINK = 'http://www.w3.org/1999/xlink';
  var maxPiece = 65536;
  function key(u) {
    try { var x = new URL(u, document.baseURI); x.hash = ''; return x.href; } catch (e) { return null; }
  }
  var want = key(target);
  if (want === null) { out.unreadable = 'address'; return out; }
  function fail(why) { if (!out.unreadable) out.unreadable = why; }
  function add(s) {
    if (typeof s !== 'string' || !/\S/.test(s)) return;
    if (s.length > maxPiece) { fail('long'); return; }
    out.pieces.push(s);
  }

  // The document's own fonts may draw any letter as any other; one that
  // never loaded (a blocked web font) draws nothing.
  var fonts = [];
  try {
    document.fonts.forEach(function (f) {
      if (f.status === 'loaded' || f.status === 'loading') fonts.push(f.family.replace(/^["']|["']$/g, '').toLowerCase());
    });
  } catch (e) {}
  // Counter styles of the document's own may draw any text as a marker.
  var counterStyles = {};
  try {
    Array.prototype.forEach.call(document.styleSheets, function (sheet) {
      Array.prototype.forEach.call(sheet.cssRules || [], function (r) {
        if (r.type === 11) counterStyles[r.name.toLowerCase()] = true;
      });
    });
  } catch (e) { fail('sheets'); }

  function cssString(s) {
    return s.replace(/\\([0-9a-fA-F]{1,6})[ \t\n]?|\\([\s\S])/g, function (m, hex, ch) {
      if (hex) { var c = parseInt(hex, 16); return c > 0 && c <= 0x10FFFF ? String.fromCodePoint(c) : '\uFFFD'; }
      return ch === '\n' ? '' : ch;
    });
  }
  function quoteStrings(style) {
    var q = [], m, re = /"((?:[^"\\]|\\[\s\S])*)"|'((?:[^'\\]|\\[\s\S])*)'/g;
    while ((m = re.exec(style.quotes || ''))) q.push(cssString(m[1] !== undefined ? m[1] : m[2]));
    return q.length ? q : ['"', '"'];
  }
  // The text a pseudo-element's content draws; unreadable parts fail.
  function generated(el, pseudo) {
    var s = getComputedStyle(el, pseudo);
    var c = s.content;
    if (!c || c === 'none' || c === 'normal' || s.display === 'none') return '';
    var text = '', i = 0, m;
    var re = /\s*(?:"((?:[^"\\]|\\[\s\S])*)"|'((?:[^'\\]|\\[\s\S])*)'|attr\(\s*([^)\s]+)\s*\)|(?:url|image-set|-webkit-image-set|(?:repeating-)?(?:linear|radial|conic)-gradient|-webkit-gradient|cross-fade|-webkit-cross-fade)\((?:[^()]|\((?:[^()]|\([^()]*\))*\))*\)|(no-open-quote|no-close-quote)|(open-quote|close-quote)|(\/))\s*/y;
    while (i < c.length) {
      re.lastIndex = i;
      m = re.exec(c);
      if (!m || re.lastIndex === i) { fail('content'); return text; }
      i = re.lastIndex;
      if (m[1] !== undefined) text += cssString(m[1]);
      else if (m[2] !== undefined) text += cssString(m[2]);
      else if (m[3] !== undefined) text += el.getAttribute(m[3]) || '';
      else if (m[5] !== undefined) {
        var q = quoteStrings(s);
        q.forEach(add);
        text += m[5] === 'open-quote' ? q[0] : (q[1] || '');
      }
    }
    return text;
  }
  var knownMarkers = /^(none|disc|circle|square|decimal|decimal-leading-zero|lower-roman|upper-roman|lower-greek|lower-alpha|lower-latin|upper-alpha|upper-latin|disclosure-open|disclosure-closed|armenian|georgian|hebrew|cjk-ideographic|hiragana|katakana|hiragana-iroha|katakana-iroha|arabic-indic|bengali|cambodian|khmer|devanagari|gujarati|gurmukhi|kannada|lao|malayalam|mongolian|myanmar|oriya|persian|urdu|telugu|thai|tibetan|lower-armenian|upper-armenian|ethiopic-numeric|cjk-earthly-branch|cjk-heavenly-stem)$/;
  var bidi = false;
  // What one element draws besides its text nodes.
  function own(e) {
    var s = getComputedStyle(e);
    if (fonts.length) {
      var families = s.fontFamily.toLowerCase();
      for (var f = 0; f < fonts.length; ++f) if (families.indexOf(fonts[f]) >= 0) fail('font');
    }
    if (s.unicodeBidi.indexOf('override') >= 0 || s.direction === 'rtl' || s.writingMode.indexOf('rl') >= 0 && s.textOrientation === 'sideways') bidi = true;
    if (s.display.indexOf('list-item') >= 0) {
      var marker = s.listStyleType;
      if (/^["']/.test(marker)) add(cssString(marker.slice(1, -1)));
      else if (counterStyles[marker.toLowerCase()] || !knownMarkers.test(marker)) fail('marker');
      add(generated(e, '::marker'));
    }
    if (e.getAttribute('title') !== null) add(e.getAttribute('title'));
    if (e.getAttribute('alt') !== null) add(e.getAttribute('alt'));
    if (e.getAttribute('aria-label') !== null) add(e.getAttribute('aria-label'));
    var tag = e.localName;
    if (tag === 'input' || tag === 'textarea') { add(e.value); add(e.getAttribute('placeholder')); }
    if (tag === 'select') Array.prototype.forEach.call(e.selectedOptions || [], function (o) { add(o.label); });
    if (tag === 'use') {
      var ref = e.getAttribute('href') || e.getAttributeNS(XLINK, 'href') || '';
      if (ref.charAt(0) === '#') { var t = document.getElementById(ref.slice(1)); if (t) add(t.textContent); }
      else if (ref) fail('use');
    }
    add(generated(e, '::before'));
    add(generated(e, '::after'));
  }
  // The text as it flows: generated content, text and alt texts in order.
  function flow(n, depth) {
    if (depth > 400) { fail('deep'); return ''; }
    if (n.nodeType === 3) return n.data;
    if (n.nodeType !== 1 && n.nodeType !== 11) return '';
    var t = '';
    if (n.nodeType === 1) {
      if (n.localName === 'script' || n.localName === 'style' || n.localName === 'template') return '';
      t += generated(n, '::before');
      if (n.localName === 'img' || n.localName === 'area' || (n.localName === 'input' && n.type === 'image')) t += n.getAttribute('alt') || '';
      if (n.localName === 'input' || n.localName === 'textarea') t += n.value || '';
      if (n.localName === 'br') t += '\n';
    }
    var kids = n.nodeType === 1 && n.shadowRoot ? n.shadowRoot.childNodes : n.childNodes;
    for (var k = 0; k < kids.length; ++k) t += flow(kids[k], depth + 1);
    if (n.nodeType === 1) t += generated(n, '::after');
    return t;
  }
  // The tree's text, without what style and script elements hold.
  function treeText(el) {
    var s = '', walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT), t;
    while ((t = walker.nextNode())) {
      var p = t.parentNode && t.parentNode.localName;
      if (p !== 'style' && p !== 'script') s += t.data;
    }
    return s;
  }
  // Text nodes as they stand on the screen, line by line, left to right.
  function visual(el) {
    var boxes = [], walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT), t, range = document.createRange();
    while ((t = walker.nextNode())) {
      if (!/\S/.test(t.data)) continue;
      if (boxes.length > 2000) { fail('many'); break; }
      range.selectNodeContents(t);
      var r = range.getClientRects();
      if (r.length) boxes.push({ top: r[0].top, left: r[0].left, right: r[0].right, h: r[0].height, text: t.data });
    }
    boxes.sort(function (a, b) { return Math.abs(a.top - b.top) < Math.max(1, Math.min(a.h, b.h) / 2) ? a.left - b.left : a.top - b.top; });
    var s = '', prev = null;
    boxes.forEach(function (b) {
      if (prev && !(Math.abs(b.top - prev.top) < Math.max(1, b.h / 2) && Math.abs(b.left - prev.right) < 2)) s += ' ';
      s += b.text;
      prev = b;
    });
    return s;
  }
  // Whether any rule, style attribute or SVG attribute of the page sets
  // pointer-events (read through the style sheets as the engine parsed them).
  function mayPassClicks() {
    var found = false;
    function rules(list) {
      for (var k = 0; k < list.length && !found; ++k) {
        var r = list[k];
        if (r.style && r.style.getPropertyValue('pointer-events')) found = true;
        else if (r.cssRules) rules(r.cssRules);
      }
    }
    try {
      for (var k = 0; k < document.styleSheets.length && !found; ++k) rules(document.styleSheets[k].cssRules || []);
    } catch (e) { return true; }
    // A style attribute that names the property, or spells anything with an
    // escape, or the SVG attribute.
    return found || document.querySelector('[style*="pointer-events" i],[style*="\\\\"],[pointer-events]') !== null;
  }
  function intersects(a, b) { return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom; }
  // Text of other elements drawn inside the link's box, over or under it.
  function drawnOver(el, seen) {
    var rects = Array.prototype.slice.call(el.getClientRects(), 0, 4);
    var vw = document.documentElement.clientWidth, vh = document.documentElement.clientHeight;
    var range = document.createRange();
    rects.forEach(function (r) {
      [0.1, 0.5, 0.9].forEach(function (fx) {
        [0.2, 0.5, 0.8].forEach(function (fy) {
          var x = r.left + r.width * fx, y = r.top + r.height * fy;
          if (x < 0 || y < 0 || x >= vw || y >= vh) return;
          document.elementsFromPoint(x, y).forEach(function (h) {
            if (seen.has(h) || h === el || el.contains(h) || h.contains(el)) return;
            seen.add(h);
            own(h);
            for (var c = h.firstChild; c; c = c.nextSibling) {
              if (c.nodeType !== 3 || !/\S/.test(c.data)) continue;
              range.selectNodeContents(c);
              var cr = range.getClientRects();
              for (var k = 0; k < cr.length; ++k) if (intersects(cr[k], r)) { add(c.data); break; }
            }
          });
        });
      });
    });
  }

  // The links to the address, found by their href as written (the same
  // HTML parser read it for the reader); a scan of every link only when
  // none is found so.
  var matched = [];
  var take = function (el) {
    var href = el.getAttribute('href');
    if (href === null) href = el.getAttributeNS(XLINK, 'href');
    if (href !== null && key(href) === want && matched.indexOf(el) < 0) matched.push(el);
  };
  var selector = hrefs.map(function (h) {
    var v = '"' + CSS.escape(h) + '"';
    return 'a[href=' + v + '],area[href=' + v + '],a[*|href=' + v + ']';
  }).join(',');
  if (selector) document.querySelectorAll(selector).forEach(take);
  if (!matched.length) document.querySelectorAll('a, area').forEach(take);
  out.links = matched.length;
  if (!matched.length) return out;
  // Elements that let clicks through still draw: for this reading every
  // element is hit.
  // (A sheet makes the engine style the whole page again: only when some
  // element could let clicks through at all.)
  var sheet = null;
  if (mayPassClicks()) {
    sheet = document.createElement('style');
    sheet.textContent = '*{pointer-events:auto!important}';
    (document.head || document.documentElement).appendChild(sheet);
  }
  var seen = new Set();
  try {
    matched.forEach(function (el) {
      add(el.innerText !== undefined ? el.innerText : el.textContent);
      add(treeText(el));
      var f = flow(el, 0);
      add(f);
      var v = visual(el);
      add(v);
      var all = [el].concat(Array.prototype.slice.call(el.querySelectorAll('*')));
      for (var k = 0; k < all.length; ++k) {
        own(all[k]);
        if (all[k].shadowRoot) { add(all[k].shadowRoot.textContent); add(flow(all[k].shadowRoot, 0)); }
      }
      if (el.localName === 'area') {
        // An area draws nothing of its own: its alt text is its only text,
        // and the image it lies on draws the rest.
        if (!/\S/.test(el.getAttribute('alt') || '')) fail('area');
        var map = el.closest('map');
        if (map && map.name) document.querySelectorAll('img[usemap]').forEach(function (img) {
          if (img.getAttribute('usemap') === '#' + map.name) own(img);
        });
      }
      var tree = treeText(el);
      if (BIDI_RE.test(tree)) bidi = true;
      if (bidi) [el.innerText || '', tree, f, v].forEach(function (s) { add(Array.from(s).reverse().join('')); });
          drawnOver(el, seen);
        });
  } finally {
    if (sheet) sheet.remove();
  }
  return out;
})(TARGET, HREFS))JS";

} // namespace

unsigned LinkProbe::world() { return QWebEngineScript::UserWorld + 1; }

QString LinkProbe::script(const QUrl& url, const QStringList& hrefs) {
  const QString target = QString::fromUtf8(
      QJsonDocument(QJsonArray{url.toString(QUrl::FullyEncoded)}).toJson(QJsonDocument::Compact));
  QString s = QString::fromUtf8(probeScript);
  s.replace(QStringLiteral("HREFS)"),
            QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(hrefs)).toJson(QJsonDocument::Compact)) +
                QLatin1Char(')'));
  s.replace(QStringLiteral("BIDI_RE"), QStringLiteral("/[\\u202A-\\u202E\\u2066-\\u2069\\u200E\\u200F\\u061C]/"));
  // The address goes in as a JSON string: the array's one element.
  s.replace(QStringLiteral("(TARGET,"), QLatin1Char('(') + target.mid(1, target.size() - 2) + QLatin1Char(','));
  return s;
}

void LinkProbe::read(QWebEnginePage* page, const QUrl& url, const QStringList& hrefs,
                     std::function<void(const Reading&)> done, int timeout) {
  struct State {
    bool finished = false;
    std::function<void(const Reading&)> done;
  };
  auto state = std::make_shared<State>();
  state->done = std::move(done);
  auto finish = [state](const Reading& r) {
    if (state->finished) return;
    state->finished = true;
    auto f = std::move(state->done);
    f(r);
  };
  if (!page) {
    finish({});
    return;
  }
  QTimer::singleShot(timeout, page, [finish] { finish({}); });
  page->runJavaScript(script(url, hrefs), world(), [finish](const QVariant& result) {
    const QVariantMap map = result.toMap();
    Reading r;
    if (!map.contains(QStringLiteral("links"))) {
      finish(r);
      return;
    }
    r.answered = true;
    r.links = map.value(QStringLiteral("links")).toInt();
    r.unreadable = map.value(QStringLiteral("unreadable")).toString();
    for (const QVariant& p : map.value(QStringLiteral("pieces")).toList()) r.pieces.push_back(p.toString().toStdString());
    finish(r);
  });
}

} // namespace bx
