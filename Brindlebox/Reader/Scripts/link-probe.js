// Reads, at the moment of a click, every piece of text the links to an
// address draw. Called with the address of the click and the links'
// addresses as the document writes them; answers {links, unreadable,
// pieces}. It reads and never leaves a change behind.
(function (target, hrefs) {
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
  // `lenient` for elements other than the link: what cannot be read there
  // ends the reading rather than failing it.
  function generated(el, pseudo, lenient) {
    var s = getComputedStyle(el, pseudo);
    var c = s.content;
    if (!c || c === 'none' || c === 'normal' || s.display === 'none') return '';
    var text = '', i = 0, m;
    var re = /\s*(?:"((?:[^"\\]|\\[\s\S])*)"|'((?:[^'\\]|\\[\s\S])*)'|attr\(\s*([^)\s]+)\s*\)|(?:url|image-set|-webkit-image-set|(?:repeating-)?(?:linear|radial|conic)-gradient|-webkit-gradient|cross-fade|-webkit-cross-fade)\((?:[^()]|\((?:[^()]|\([^()]*\))*\))*\)|(no-open-quote|no-close-quote)|(open-quote|close-quote)|(\/))\s*/y;
    while (i < c.length) {
      re.lastIndex = i;
      m = re.exec(c);
      if (!m || re.lastIndex === i) { if (!lenient) fail('content'); return text; }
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
  function intersects(a, b) { return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom; }
  function meets(r, areas) {
    if (!(r.width > 0 && r.height > 0)) return false;
    for (var k = 0; k < areas.length; ++k) if (intersects(r, areas[k])) return true;
    return false;
  }
  function meetsAny(list, areas) {
    for (var k = 0; k < list.length; ++k) if (meets(list[k], areas)) return true;
    return false;
  }

  // Whether a link is drawn plainly: its text is its own text nodes, in
  // their order, whole, and nothing else is drawn in its box. Where it is
  // not, `drawn` gets every text drawn in or over its box, read character
  // by character as it stands on the screen, without what is clipped away.
  out.plain = true;
  out.why = '';
  out.drawn = [];
  // Pages with more elements than this are read through their layout
  // index (see drawing; LinkProbe::prepare holds the same number).
  var largePage = 6000;
  function notPlain(why) { if (out.plain) { out.plain = false; out.why = why; } }
  function addDrawn(s) {
    if (typeof s !== 'string' || !/\S/.test(s)) return;
    if (s.length > maxPiece) { fail('long'); return; }
    out.drawn.push(s);
  }
  var de = document.documentElement, body = document.body || de;
  var range = document.createRange();
  var sx = window.scrollX, sy = window.scrollY;
  var pageBox = { left: -sx, top: -sy, right: Math.max(de.scrollWidth, body.scrollWidth) - sx,
                  bottom: Math.max(de.scrollHeight, body.scrollHeight) - sy };
  function alpha(colour) {
    var m = /rgba?\(([^)]*)\)/.exec(colour || '');
    if (!m) return colour === 'transparent' ? 0 : 1;
    var v = m[1].split(/[\s,\/]+/).filter(Boolean);
    return v.length > 3 ? parseFloat(v[3]) : 1;
  }
  function rgb(colour) {
    var m = /rgba?\(([^)]*)\)/.exec(colour || '');
    return m ? m[1].split(/[\s,\/]+/).filter(Boolean).slice(0, 3).map(parseFloat) : null;
  }
  // What a box clips its descendants to, as the screen shows them: the page
  // and every ancestor's overflow clip.
  var clips = new Map();
  function clipOf(e) {
    if (!e || e.nodeType !== 1) return pageBox;
    if (clips.has(e)) return clips.get(e);
    var parent = e.parentElement || (e.parentNode && e.parentNode.host) || null;
    var box = clipOf(parent), s = getComputedStyle(e);
    if (e !== de && e !== body && (s.overflowX !== 'visible' || s.overflowY !== 'visible')) {
      var r = e.getBoundingClientRect();
      var l = r.left + parseFloat(s.borderLeftWidth), t = r.top + parseFloat(s.borderTopWidth);
      var w = e.clientWidth, h = e.clientHeight;
      box = { left: Math.max(box.left, s.overflowX !== 'visible' ? l : -Infinity),
              right: Math.min(box.right, s.overflowX !== 'visible' ? l + w : Infinity),
              top: Math.max(box.top, s.overflowY !== 'visible' ? t : -Infinity),
              bottom: Math.min(box.bottom, s.overflowY !== 'visible' ? t + h : Infinity) };
    }
    clips.set(e, box);
    return box;
  }
  // Styles that change what a text reads as, or hide a part of it.
  function styleChanges(e, inherited) {
    var s = getComputedStyle(e);
    if (s.transform !== 'none') return 'transform';
    if (s.clipPath !== 'none') return 'clip-path';
    if ((s.webkitMaskImage && s.webkitMaskImage !== 'none') || (s.maskImage && s.maskImage !== 'none') ||
        (s.webkitMaskBoxImageSource && s.webkitMaskBoxImageSource !== 'none')) return 'mask';
    if (s.filter !== 'none' || (s.backdropFilter && s.backdropFilter !== 'none')) return 'filter';
    if (s.mixBlendMode !== 'normal') return 'blend';
    if (parseFloat(s.opacity) < 1) return 'opacity';
    if (s.contentVisibility && s.contentVisibility !== 'visible') return 'content-visibility';
    if (s.clip && s.clip !== 'auto' && (s.position === 'absolute' || s.position === 'fixed')) return 'clip';
    if (!inherited) return '';
    if (s.letterSpacing !== 'normal' && parseFloat(s.letterSpacing) !== 0) return 'letter-spacing';
    if (s.wordSpacing !== 'normal' && parseFloat(s.wordSpacing) !== 0) return 'word-spacing';
    if (parseFloat(s.textIndent) !== 0) return 'text-indent';
    if (s.textShadow !== 'none') return 'text-shadow';
    if (s.webkitTextStrokeWidth && parseFloat(s.webkitTextStrokeWidth) !== 0) return 'text-stroke';
    if (alpha(s.color) < 1 || (s.webkitTextFillColor && alpha(s.webkitTextFillColor) < 1)) return 'colour';
    if (s.visibility !== 'visible') return 'visibility';
    if (s.writingMode !== 'horizontal-tb' || s.direction !== 'ltr' || s.unicodeBidi !== 'normal' &&
        s.unicodeBidi !== 'isolate' && s.unicodeBidi !== 'embed') return 'direction';
    if (parseFloat(s.fontSize) < 6) return 'font-size';
    // Text in the colour of what lies behind it.
    var fg = rgb(s.webkitTextFillColor || s.color);
    for (var p = e; p && p.nodeType === 1; p = p.parentElement) {
      var ps = getComputedStyle(p);
      if (ps.backgroundImage !== 'none') return 'background';
      if (alpha(ps.backgroundColor) > 0) {
        var bg = rgb(ps.backgroundColor);
        if (fg && bg && Math.max(Math.abs(fg[0] - bg[0]), Math.abs(fg[1] - bg[1]), Math.abs(fg[2] - bg[2])) < 40)
          return 'colour';
        return '';
      }
    }
    // The page itself is white.
    if (fg && Math.min(fg[0], fg[1], fg[2]) > 215) return 'colour';
    return '';
  }
  // Each character of a text node as it is drawn: [character, box] for
  // those with a box, in the order of the text.
  function characters(t, limit) {
    var list = [], data = t.data;
    for (var i = 0; i < data.length;) {
      var c = data.codePointAt(i), n = c > 0xFFFF ? 2 : 1;
      if (list.length > limit) return null;
      range.setStart(t, i);
      range.setEnd(t, i + n);
      var rs = range.getClientRects();
      list.push([data.substr(i, n), rs.length ? rs[0] : null]);
      i += n;
    }
    return list;
  }
  // Characters as a person reads them: line by line, left to right.
  function inReadingOrder(list) {
    var cs = list.filter(function (c) { return c[1] && c[1].width > 0 && c[1].height > 0 && /\S/.test(c[0]); });
    cs.sort(function (a, b) { return a[1].top - b[1].top; });
    var lines = [];
    cs.forEach(function (c) {
      var mid = (c[1].top + c[1].bottom) / 2, line = lines[lines.length - 1];
      if (line && mid >= line.top && mid <= line.bottom) line.cs.push(c);
      else lines.push({ top: c[1].top, bottom: c[1].bottom, cs: [c] });
    });
    return lines.map(function (l) {
      return l.cs.sort(function (a, b) { return a[1].left - b[1].left; }).map(function (c) { return c[0]; }).join('');
    }).join(' ');
  }
  function inside(r, box) {
    return r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
  }
  // Rules that give elements generated boxes: the elements they match, and
  // whether any such box may be moved away from its element's own box.
  var generators = null, generatorsMove = false;
  function generatingElements() {
    if (generators) return generators;
    generators = [];
    var selectors = [];
    var moves = /^(position|float|transform|translate|rotate|scale|top|left|right|bottom|inset|margin|text-indent)/;
    function rules(list) {
      for (var k = 0; k < list.length; ++k) {
        var r = list[k];
        if (r.selectorText && /:(before|after|marker)\b/i.test(r.selectorText) && r.style) {
          if (r.style.getPropertyValue('content')) selectors.push(r.selectorText);
          for (var i = 0; i < r.style.length; ++i) if (moves.test(r.style[i])) generatorsMove = true;
        } else if (r.cssRules) rules(r.cssRules);
      }
    }
    try {
      for (var k = 0; k < document.styleSheets.length; ++k) rules(document.styleSheets[k].cssRules || []);
    } catch (e) { fail('sheets'); }
    var seen = new Set();
    selectors.forEach(function (sel) {
      var bare = sel.replace(/::?(before|after|marker)\b/gi, '');
      try {
        document.querySelectorAll(bare || '*').forEach(function (e) { if (!seen.has(e)) { seen.add(e); generators.push(e); } });
      } catch (e) { fail('selector'); }
    });
    return generators;
  }
  function generatedBox(e, pseudo) {
    var s = getComputedStyle(e, pseudo);
    if (!s.content || s.content === 'none' || s.content === 'normal' || s.display === 'none') return null;
    return s;
  }
  // Whether a generated box draws anything of its own, text or not.
  function drawsBox(s) {
    return alpha(s.backgroundColor) > 0 || s.backgroundImage !== 'none' || s.boxShadow !== 'none' ||
           (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) || s.borderImageSource !== 'none' ||
           ['Top', 'Right', 'Bottom', 'Left'].some(function (side) {
             return s['border' + side + 'Style'] !== 'none' && parseFloat(s['border' + side + 'Width']) > 0;
           });
  }

  // Shadows, outlines and reflections draw outside every box the engine
  // reports. The elements that may have one: those the page's rules and
  // inline styles give one, and the focused element's ring.
  var inkers = null;
  // A sheet whose rules cannot be read came from outside the message: the
  // reader refused it, so it holds no rule the engine applies.
  function rulesOf(sheet) { try { return sheet.cssRules || []; } catch (e) { return []; } }
  function inkElements() {
    if (inkers) return inkers;
    var found = new Set(), selectors = [];
    var inky = function (st) {
      return !!(st.getPropertyValue('box-shadow') || st.getPropertyValue('-webkit-box-shadow') ||
                st.getPropertyValue('outline-style') || st.getPropertyValue('outline-width') ||
                st.getPropertyValue('text-shadow') || st.getPropertyValue('-webkit-box-reflect'));
    };
    function rules(list) {
      for (var k = 0; k < list.length; ++k) {
        var r = list[k];
        if (r.selectorText && r.style && inky(r.style)) selectors.push(r.selectorText);
        if (r.styleSheet) rules(rulesOf(r.styleSheet));
        if (r.cssRules) rules(r.cssRules);
      }
    }
    for (var k = 0; k < document.styleSheets.length; ++k) rules(rulesOf(document.styleSheets[k]));
    selectors.forEach(function (sel) {
      var bare = sel.replace(/::?(before|after|marker|first-line|first-letter|selection|placeholder|backdrop|-webkit-[\w-]+)\b/gi, '');
      try { document.querySelectorAll(bare || '*').forEach(function (e) { found.add(e); }); } catch (e) { fail('selector'); }
    });
    document.querySelectorAll('[style*="shadow" i],[style*="outline" i],[style*="reflect" i]').forEach(function (e) {
      if (inky(e.style)) found.add(e);
    });
    if (document.activeElement && document.activeElement !== body && document.activeElement !== de)
      found.add(document.activeElement);
    inkers = Array.from(found);
    return inkers;
  }
  function grown(r, by) { return { left: r.left - by, top: r.top - by, right: r.right + by, bottom: r.bottom + by, width: 1, height: 1 }; }
  function moved(r, x, y, by) { return grown({ left: r.left + x, top: r.top + y, right: r.right + x, bottom: r.bottom + y }, by); }
  // A list of shadows, each as [x, y, blur, spread, inset].
  function shadows(list) {
    if (!list || list === 'none') return [];
    return list.replace(/\([^)]*\)/g, '').split(',').map(function (sh) {
      var n = (sh.match(/-?[\d.]+px/g) || []).map(parseFloat);
      return [n[0] || 0, n[1] || 0, Math.abs(n[2] || 0) * 2, n[3] || 0, /\binset\b/.test(sh)];
    });
  }
  // What `e` draws outside its boxes, over `areas` (the link's, `el`),
  // and over the characters `mine` of the link: the reason, or ''. An
  // element's own shadows lie under its own content; its outline and a
  // part's shadow may lie over the rest.
  function inkOver(e, el, areas, mine, related) {
    var s = getComputedStyle(e);
    if (s.display === 'none' || s.visibility !== 'visible') return '';
    var rects = Array.prototype.slice.call(e.getClientRects());
    if (!rects.length) return '';
    rects.push(e.getBoundingClientRect());
    var notMine = related ? mine.filter(function (c) { return !e.contains(c[2]); }) : null;
    var over = function (r) { return related ? notMine.some(function (c) { return intersects(c[1], r); }) : meets(r, areas); };
    var why = '';
    shadows(s.boxShadow).forEach(function (sh) {
      if (why || (related && !el.contains(e)) || (related && e === el)) return;
      rects.forEach(function (r) { if (!why && over(sh[4] ? r : moved(r, sh[0], sh[1], sh[2] + sh[3]))) why = 'shadow'; });
    });
    if (!why && s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) {
      var o = parseFloat(s.outlineOffset) || 0, w = parseFloat(s.outlineWidth);
      rects.forEach(function (r) {
        if (why) return;
        var outer = grown(r, o + w), inner = grown(r, o);
        var list = related ? mine : null;
        if (related ? list.some(function (c) { return intersects(c[1], outer) && !inside(c[1], inner); })
                    : meets(outer, areas)) why = 'outline';
      });
    }
    if (!why && !related && s.textShadow !== 'none') {
      range.selectNodeContents(e);
      var boxes = range.getClientRects();
      shadows(s.textShadow).forEach(function (sh) {
        for (var b = 0; b < boxes.length && !why && b < 4000; ++b) if (meets(moved(boxes[b], sh[0], sh[1], sh[2]), areas)) why = 'text-shadow';
      });
    }
    if (!why && s.webkitBoxReflect && s.webkitBoxReflect !== 'none') {
      // A mirror image beside the box, as far away again as its offset.
      var b = e.getBoundingClientRect(), off = Math.abs(parseFloat((/-?[\d.]+px/.exec(s.webkitBoxReflect) || ['0'])[0]));
      var reach = { left: b.left - b.width - off, right: b.right + b.width + off, top: b.top - b.height - off,
                    bottom: b.bottom + b.height + off, width: 1, height: 1 };
      if (related ? true : meets(reach, areas)) why = 'reflection';
    }
    return why;
  }

  // Reads how `el` is drawn (see `plain` above).
  function drawing(el) {
    var areas = [], ancestors = new Set();
    Array.prototype.forEach.call(el.getClientRects(), function (r) { if (r.width > 0 && r.height > 0) areas.push(r); });
    var inner = el.querySelectorAll('*');
    if (inner.length > 2000) { notPlain('many'); fail('many'); return; }
    Array.prototype.forEach.call(inner, function (e) {
      Array.prototype.forEach.call(e.getClientRects(), function (r) { if (r.width > 0 && r.height > 0) areas.push(r); });
      if (e.namespaceURI === 'http://www.w3.org/2000/svg') notPlain('svg');
    });
    if (el.namespaceURI === 'http://www.w3.org/2000/svg' || el.closest('svg')) notPlain('svg');
    for (var p = el.parentElement; p; p = p.parentElement || (p.parentNode && p.parentNode.host) || null) ancestors.add(p);
    // Its own styles and its ancestors'.
    [el].concat(Array.prototype.slice.call(inner)).forEach(function (e) {
      var why = styleChanges(e, true);
      if (why) notPlain(why);
      if (generatedBox(e, '::before') || generatedBox(e, '::after')) notPlain('generated');
    });
    ancestors.forEach(function (a) {
      var why = a === de || a === body ? '' : styleChanges(a, false);
      if (why) notPlain(why);
      // What an ancestor generates may be drawn anywhere over its box.
      ['::before', '::after'].forEach(function (pseudo) {
        var gs = generatedBox(a, pseudo);
        if (!gs) return;
        var g = generated(a, pseudo, true);
        if (/\S/.test(g)) { notPlain('ancestor generated'); addDrawn(g); }
        else if (drawsBox(gs) && gs.position !== 'static') notPlain('ancestor generated');
      });
    });
    // Its own characters: drawn whole, inside every clip, in order.
    var mine = [], ownBoxes = [], walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT), t;
    while ((t = walker.nextNode())) {
      var pn = t.parentNode && t.parentNode.localName;
      range.selectNodeContents(t);
      Array.prototype.forEach.call(range.getClientRects(), function (r) { ownBoxes.push(r); });
      if (pn === 'style' || pn === 'script' || !/\S/.test(t.data)) continue;
      var cs = characters(t, 4000);
      if (!cs) { notPlain('long'); fail('long'); return; }
      var box = clipOf(t.parentElement);
      cs.forEach(function (c) {
        c.push(t.parentNode);
        if (!/\S/.test(c[0])) return;
        if (!c[1] || !(c[1].width > 0.5 && c[1].height > 3)) { notPlain('hidden'); c[1] = null; return; }
        if (!inside(c[1], box)) { notPlain('clipped'); c[1] = null; return; }
        areas.push(c[1]);
        mine.push(c);
      });
    }
    var written = mine.map(function (c) { return c[0]; }).join('');
    var read = inReadingOrder(mine);
    if (read.replace(/\s/g, '') !== written.replace(/\s/g, '')) notPlain('order');
    // A little of each edge is left out: the lines above and below may
    // reach into a link's line where the line height is tight.
    var core = areas.map(function (r) {
      var dx = Math.min(1, r.width / 4), dy = Math.min(4, r.height / 4);
      return { left: r.left + dx, right: r.right - dx, top: r.top + dy, bottom: r.bottom - dy, width: 1, height: 1 };
    });
    var all = document.getElementsByTagName('*'), near = null, index = null;
    if (all.length > largePage) {
      // Every box of a page this large costs a second to read: only those
      // the page's layout index places near the link's are read, and where
      // there is no index to trust the link is not read at all.
      try { index = window.__bxLayoutIndex ? window.__bxLayoutIndex() : null; } catch (e) { index = null; }
      if (!index) { notPlain('large page'); fail('large page'); return; }
    }
    // What shadows, outlines and reflections draw over it.
    var inked = index ? Array.from(index.nearInk(core)) : inkElements();
    if (index && document.activeElement && document.activeElement !== body) inked.push(document.activeElement);
    inked.forEach(function (e) {
      var related = e === el || ancestors.has(e) || el.contains(e);
      var why = inkOver(e, el, core, mine, related);
      if (why) notPlain(why);
    });
    if (index) {
      near = index.near(core);
      all = [];
      near.forEach(function (n) { if (n.nodeType === 1) all.push(n); });
    }
    // Any other element's box in the link's: read in one pass over the
    // elements' boxes.
    var others = [];
    for (var k = 0; k < all.length; ++k) {
      var e = all[k];
      if (e === el || ancestors.has(e)) continue;
      var r = e.getBoundingClientRect();
      if (!(r.width > 0 && r.height > 0) || !meets(r, core) || el.contains(e)) continue;
      if (!meetsAny(e.getClientRects(), core)) continue;
      notPlain('covered');
      others.push(e);
      if (others.length > 200) { fail('many'); break; }
    }
    others.forEach(function (e) { own(e); });
    // Generated boxes of other elements, which may stand anywhere.
    generatingElements().forEach(function (e) {
      if (e === el || ancestors.has(e)) return;
      // A box no rule moves stands in its element's.
      if (!generatorsMove && !meetsAny(e.getClientRects(), core)) return;
      if (el.contains(e)) return;
      ['::before', '::after'].forEach(function (pseudo) {
        var s = generatedBox(e, pseudo);
        if (!s) return;
        var g = generated(e, pseudo, true);
        var placed = s.position === 'static' && s.float === 'none' && s.transform === 'none';
        if (!placed || meetsAny(e.getClientRects(), core)) {
          if (/\S/.test(g)) { notPlain('generated over'); addDrawn(g); }
          else if (drawsBox(s)) notPlain('generated over');
        }
      });
    });
    // Text of other nodes in the link's box: one reading of every text box
    // of the page finds whether there is any; only then are they sought.
    // (It holds the boxes of the body's children too, and the link's own
    // text boxes: those are known.)
    function same(a, b) {
      return Math.abs(a.left - b.left) < 0.01 && Math.abs(a.top - b.top) < 0.01 &&
             Math.abs(a.width - b.width) < 0.01 && Math.abs(a.height - b.height) < 0.01;
    }
    var stray = !!near;
    if (!near) {
      var known = ownBoxes.slice();
      for (var q = body.firstElementChild; q; q = q.nextElementSibling)
        Array.prototype.forEach.call(q.getClientRects(), function (r) { known.push(r); });
      range.selectNodeContents(body);
      var boxes = range.getClientRects();
      for (var b = 0; b < boxes.length && !stray; ++b) {
        if (!meets(boxes[b], core)) continue;
        stray = !known.some(function (r) { return same(r, boxes[b]); });
      }
    }
    var over = [];
    if (stray) {
      var texts = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
      var nearTexts = [];
      if (near) near.forEach(function (n) { if (n.nodeType === 3) nearTexts.push(n); });
      var nextText = near ? function () { return nearTexts.length ? nearTexts.pop() : null; } : function () { return texts.nextNode(); };
      while ((t = nextText())) {
        if (el.contains(t) || !/\S/.test(t.data)) continue;
        var tp = t.parentNode && t.parentNode.localName;
        if (tp === 'style' || tp === 'script' || tp === 'title') continue;
        range.selectNodeContents(t);
        if (!meetsAny(range.getClientRects(), core)) continue;
        var tc = characters(t, 20000);
        if (!tc) { fail('long'); break; }
        var tbox = clipOf(t.parentElement), hit = tc.filter(function (c) {
          return c[1] && /\S/.test(c[0]) && meets(c[1], core) && inside(c[1], tbox);
        });
        if (!hit.length) continue;
        notPlain('text over');
        addDrawn(inReadingOrder(hit));
        over = over.concat(hit);
      }
    }
    if (!out.plain) {
      addDrawn(read);
      if (over.length) addDrawn(inReadingOrder(mine.concat(over)));
    }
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
    } else {
      drawing(el);
    }
    var tree = treeText(el);
    if (/[\u202A-\u202E\u2066-\u2069\u200E\u200F\u061C]/.test(tree)) bidi = true;
    if (bidi) [el.innerText || '', tree, f, v].forEach(function (s) { add(Array.from(s).reverse().join('')); });
  });
  return out;
})
