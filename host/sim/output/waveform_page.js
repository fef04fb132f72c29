// The waveform page of one analysis. Every column is held whole (decoded
// when first shown); what uPlot draws is reduced to four values per pixel
// column of the present view (first, least, greatest, last), so that a
// view of a million points draws as fast as one of a thousand and no peak
// is lost. Cursors read the samples themselves.
(function () {
  'use strict';

  const meta = JSON.parse(document.getElementById('waveform-meta').textContent);
  const started = performance.now();
  const columns = meta.columns;
  const log = meta.analysis === 'ac';
  const palette = ['#1f77b4', '#d62728', '#2ca02c', '#9467bd', '#ff7f0e', '#8c564b', '#e377c2', '#17becf',
    '#7f7f7f', '#3a3a98'];
  const dashes = [[], [7, 3], [2, 2], [9, 3, 2, 3]];

  // ---- values ---------------------------------------------------------------

  const decoded = new Map();
  const littleEndian = new Uint8Array(new Float64Array([1]).buffer)[7] === 0x3f;

  function bytesOf(text) {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  function float64s(bytes) {
    const count = bytes.byteLength >> 3;
    if (littleEndian && bytes.byteOffset % 8 === 0) return new Float64Array(bytes.buffer, bytes.byteOffset, count);
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const out = new Float64Array(count);
    for (let i = 0; i < count; i++) out[i] = view.getFloat64(8 * i, true);
    return out;
  }

  function values(c) {
    let v = decoded.get(c);
    if (v) return v;
    const column = columns[c];
    if (column.data === 'constant') {
      v = new Float64Array(meta.rows).fill(column.value === null ? NaN : column.value);
    } else {
      const stored = float64s(bytesOf(document.getElementById('column-' + c).textContent));
      if (column.data === 'runs') {
        v = new Float64Array(meta.rows);
        for (let k = 0, at = 0; k + 1 < stored.length; k += 2) {
          v.fill(stored[k], at, at + stored[k + 1]);
          at += stored[k + 1];
        }
      } else {
        v = stored;
      }
    }
    decoded.set(c, v);
    return v;
  }

  const X = values(meta.x);
  const xUnit = columns[meta.x].unit;
  const xName = meta.analysis === 'tran' ? 'time' : meta.analysis === 'ac' ? 'frequency' : columns[meta.x].name;

  // ---- segments: the rows of one curve (a step, an outer sweep value) --------

  // A family's value runs; within one, a DC sweep that starts again (a
  // nested .dc under .step) is a curve of its own per outer value.
  function buildSegments() {
    const bounds = [];
    if (meta.family) {
      const f = values(meta.family.column);
      let start = 0;
      for (let i = 1; i <= meta.rows; i++)
        if (i === meta.rows || !Object.is(f[i], f[i - 1])) bounds.push([start, i, f[start], bounds.length]), start = i;
    } else if (meta.rows > 0) {
      bounds.push([0, meta.rows, NaN, 0]);
    }
    const sweeps = [];
    for (const [start, end, value, j] of bounds) {
      let from = start;
      for (let i = start + 1; i <= end; i++)
        if (i === end || (meta.analysis === 'dc' && X[i] === X[from])) sweeps.push([from, i, value, j, start]), from = i;
    }
    const outer = meta.x + 1 < columns.length && sweeps.some(([from, , , , start]) => from !== start) ? meta.x + 1 : -1;
    return sweeps.map(([start, end, value, j]) => {
      let ascending = true;
      for (let i = start; i < end && ascending; i++)
        ascending = Number.isFinite(X[i]) && (i === start || X[i] >= X[i - 1]) && (!log || X[i] > 0);
      let order = null;
      if (!ascending) {
        const rows = [];
        for (let i = start; i < end; i++) if (Number.isFinite(X[i]) && (!log || X[i] > 0)) rows.push(i);
        rows.sort((a, b) => X[a] - X[b]);
        order = Uint32Array.from(rows);
      }
      let label = curveName(start, j, value);
      if (outer >= 0) label += (label ? ', ' : '') + columns[outer].name + ' = ' + eng(values(outer)[start], columns[outer].unit);
      return { start, end, count: order ? order.length : end - start, order, label, shown: true };
    });
  }

  // A curve of a family is named by the leading columns (those before the
  // results) other than x, and other than the family column when that is
  // a mere point number beside them: "IB = 10 \u00b5A", "RL = 1k, TEMP = 27 \u00b0C".
  function curveName(start, j, value) {
    if (!meta.family) return '';
    let naming = [];
    for (let c = 0; c <= Math.max(meta.x, meta.family.column); c++) if (c !== meta.x) naming.push(c);
    if (naming.length > 1) naming = naming.filter((c) => c !== meta.family.column);
    const parts = naming.map((c) => columns[c].name + ' = ' + eng(values(c)[start], columns[c].unit));
    if (naming.every((c) => Number.isFinite(values(c)[start]))) return parts.join(', ');
    return meta.family.labels[j] || columns[meta.family.column].name + ' = ' + eng(value, columns[meta.family.column].unit);
  }

  const rowOf = (s, k) => (s.order ? s.order[k] : s.start + k);
  const xOf = (s, k) => X[rowOf(s, k)];

  // First k whose x is >= v (strict: > v).
  function lowerBound(s, v, strict) {
    let lo = 0, hi = s.count;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      const x = xOf(s, mid);
      if (strict ? x <= v : x < v) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  function nearest(s, v) {
    if (s.count === 0) return -1;
    const k = lowerBound(s, v, false);
    if (k === 0) return 0;
    if (k === s.count) return k - 1;
    return Math.abs(xOf(s, k) - v) < Math.abs(v - xOf(s, k - 1)) ? k : k - 1;
  }

  // ---- numbers as an engineer reads them -------------------------------------

  const PREFIXES = ['f', 'p', 'n', '\u00b5', 'm', '', 'k', 'M', 'G', 'T'];
  const takesPrefix = (unit) => unit !== '\u00b0C' && unit !== '\u00b0' && unit !== 'dB';

  function prefixPower(v, unit) {
    if (!takesPrefix(unit) || v === 0 || !Number.isFinite(v)) return 0;
    const p = Math.floor(Math.log10(Math.abs(v) * (1 + 1e-9)) / 3) * 3;
    return Math.min(12, Math.max(-15, p));
  }

  function withUnit(number, prefix, unit) {
    if (number[0] === '-') number = '\u2212' + number.slice(1);
    if (!unit) return number + prefix;
    if (unit === '\u00b0') return number + unit;
    return number + ' ' + prefix + unit;
  }

  function eng(v, unit, digits) {
    if (v === null || v === undefined || Number.isNaN(v)) return '\u2014';
    if (!Number.isFinite(v)) return withUnit(v > 0 ? '\u221e' : '-\u221e', '', unit);
    let p = prefixPower(v, unit);
    let scaled = Number((v / 10 ** p).toPrecision(digits || 6));
    if (takesPrefix(unit) && Math.abs(scaled) >= 1000 && p < 12) {
      p += 3;
      scaled = Number((v / 10 ** p).toPrecision(digits || 6));
    }
    return withUnit(String(scaled), PREFIXES[(p + 15) / 3], unit);
  }

  // Ticks at 1, 2 and 5 times a power of ten, labelled with as many
  // decimals as the step between them needs.
  const INCREMENTS = [];
  for (let e = -30; e <= 30; e++) for (const m of [1, 2, 5]) INCREMENTS.push(Number(m + 'e' + e));
  // Phases in steps a reader counts in degrees beyond ten.
  const DEGREE_INCREMENTS = INCREMENTS.filter((v) => v < 10).concat([10, 15, 30, 45, 90, 180, 360, 720]);

  function tickTexts(splits, unit, logScale) {
    if (logScale || splits.length < 2) return splits.map((v) => (v === null ? '' : eng(v, unit, 3)));
    const step = Math.abs(splits[1] - splits[0]);
    return splits.map((v) => {
      if (Math.abs(v) < step * 1e-6) return '0';
      const p = prefixPower(v, unit);
      const scaled = step / 10 ** p;
      let decimals = Math.max(0, -Math.floor(Math.log10(scaled) + 1e-9));
      while (decimals < 15 && Math.abs(Math.round(scaled * 10 ** decimals) - scaled * 10 ** decimals) > 1e-6) decimals++;
      let text = (v / 10 ** p).toFixed(Math.min(decimals, 15));
      if (text.includes('.')) text = text.replace(/0+$/, '').replace(/\.$/, '');
      return withUnit(text, PREFIXES[(p + 15) / 3], unit);
    });
  }

  // "10.1u", "10.1 \u00b5s", "2.5e-6", "1 MHz", "3meg": m is milli, M and meg mega.
  function parseEng(text) {
    const m = /^\s*([-+\u2212]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)\s*(meg|MEG|Meg|[fpnu\u00b5mkKMGT])?/.exec(text);
    if (!m) return NaN;
    const scale = { f: -15, p: -12, n: -9, u: -6, '\u00b5': -6, m: -3, k: 3, K: 3, M: 6, G: 9, T: 12 };
    const power = m[2] ? (m[2].length === 3 ? 6 : scale[m[2]]) : 0;
    return Number(m[1].replace('\u2212', '-')) * 10 ** power;
  }

  // A y axis: the curves' range with 5 % beyond either end; one flat to a
  // part in 10^9 (or empty) about its middle, 10 % of it either way. Left
  // to itself, uPlot rounds so narrow a range (-4.9999999985 to
  // -4.9999999975 V) to one of no width, which has no ticks.
  function yRange(u, min, max) {
    if (!Number.isFinite(min) || !Number.isFinite(max)) return [0, 1];
    if (max - min <= 1e-9 * Math.max(Math.abs(min), Math.abs(max))) {
      const middle = (min + max) / 2, half = middle !== 0 ? 0.1 * Math.abs(middle) : 1;
      return [middle - half, middle + half];
    }
    const pad = 0.05 * (max - min);
    return [min - pad, max + pad];
  }

  // ---- the view and its span --------------------------------------------------

  const T = log ? Math.log10 : (v) => v;
  const fromT = log ? (t) => 10 ** t : (t) => t;
  let segments = [];
  let full = [0, 1];
  let view = [0, 1];

  function fullSpan() {
    let lo = Infinity, hi = -Infinity;
    for (const s of segments)
      if (s.count > 0) lo = Math.min(lo, xOf(s, 0)), hi = Math.max(hi, xOf(s, s.count - 1));
    if (!(lo <= hi)) return log ? [1, 10] : [0, 1];
    if (lo === hi) return log ? [lo / 2, lo * 2] : [lo - (Math.abs(lo) || 1) * 0.1, hi + (Math.abs(hi) || 1) * 0.1];
    return [lo, hi];
  }

  // Keeps a view inside the full span and wider than rounding can tell apart.
  function clampView(x0, x1) {
    let t0 = T(Math.min(x0, x1)), t1 = T(Math.max(x0, x1));
    const f0 = T(full[0]), f1 = T(full[1]);
    const least = Math.max((f1 - f0) * 1e-9, (Math.abs(t0) + Math.abs(t1)) * 1e-13);
    if (!(t1 - t0 >= least)) {
      const middle = Number.isFinite(t0 + t1) ? (t0 + t1) / 2 : (f0 + f1) / 2;
      t0 = middle - least / 2, t1 = middle + least / 2;
    }
    const span = Math.min(t1 - t0, f1 - f0);
    if (t0 < f0) t0 = f0, t1 = f0 + span;
    if (t1 > f1) t1 = f1, t0 = f1 - span;
    return [fromT(t0), fromT(t1)];
  }

  // ---- panels and their charts ------------------------------------------------

  const panelsEl = document.createElement('div');
  // A panel: its columns, and whether they are drawn in decibels (AC
  // magnitudes are, unless unticked).
  const magnitude = (c) => meta.analysis === 'ac' && /^[vi]m\(/i.test(columns[c].name);
  const newPanel = (cs) => ({ columns: cs, db: cs.every(magnitude), canDb: cs.every(magnitude) });
  let panels = meta.panels.map((p) => p.filter((c) => c !== meta.x && c < columns.length)).filter((p) => p.length)
    .map(newPanel);
  const decibels = new Map();
  // What a panel shows of a column: its values, or their decibels.
  function shown(c, db) {
    if (!db) return values(c);
    let v = decibels.get(c);
    if (!v) {
      v = values(c).map((m) => 20 * Math.log10(Math.abs(m)));
      decibels.set(c, v);
    }
    return v;
  }
  let charts = [];
  const cursors = { A: null, B: null };
  let nextCursor = 'A';

  function curvesOf(panel) {
    const visible = segments.filter((s) => s.shown);
    const curves = [];
    for (const c of panel.columns)
      for (const s of visible) {
        const k = curves.length;
        const name = panel.db ? columns[c].name.replace(/^([vi])m\(/i, '$1db(') : columns[c].name;
        const label = name + (s.label ? ', ' + s.label : '');
        curves.push({ column: c, segment: s, label, stroke: palette[k % palette.length],
          dash: dashes[Math.floor(k / palette.length) % dashes.length] });
      }
    return curves;
  }

  function quantity(unit) {
    const words = { V: 'voltage', A: 'current', W: 'power', J: 'energy', '\u00b0C': 'temperature', s: 'time',
      F: 'capacitance', S: 'conductance', Hz: 'frequency', dB: 'magnitude', '\u00b0': 'phase' };
    return words[unit] || 'value';
  }

  // The unit a panel's axis shows, '' for several.
  function panelUnit(panel) {
    if (panel.db) return 'dB';
    const units = [...new Set(panel.columns.map((c) => columns[c].unit))];
    return units.length === 1 ? units[0] : '';
  }

  function axisLabel(panel, curves) {
    const unit = panelUnit(panel);
    const name = panel.columns.length === 1 ? curves[0] ? curves[0].label.split(', ')[0] : columns[panel.columns[0]].name
      : quantity(unit);
    return unit ? name + ' [' + unit + ']' : name;
  }

  function plotWidth(chart) {
    return Math.max(16, Math.round(chart.u.bbox.width / devicePixelRatio));
  }

  function interpolate(s, v, k0, k1, at) {
    const r0 = rowOf(s, k0), r1 = rowOf(s, k1);
    const ta = T(X[r0]), tb = T(X[r1]);
    if (!(tb > ta)) return Number.isFinite(v[r1]) ? v[r1] : null;
    const y = v[r0] + (v[r1] - v[r0]) * ((T(at) - ta) / (tb - ta));
    return Number.isFinite(y) ? y : null;
  }

  // What a chart draws of the view: per pixel column four slots (first,
  // least and greatest in the order they come, last), each curve's
  // samples placed in the slots of the column they fall in, and the
  // values at the view's edges interpolated, so that lines leave the
  // panel where the data does.
  function reduce(chart) {
    const W = plotWidth(chart);
    const n = 4 * W + 2;
    const t0 = T(view[0]), dt = (T(view[1]) - t0) / W;
    const xs = new Array(n);
    xs[0] = view[0];
    xs[n - 1] = view[1];
    for (let b = 0; b < W; b++)
      for (let j = 0; j < 4; j++) xs[1 + 4 * b + j] = fromT(t0 + (b + (j + 0.5) / 4) * dt);
    const data = [xs];
    chart.sparse = [false];
    for (const curve of chart.curves) {
      const s = curve.segment, v = shown(curve.column, chart.panel.db);
      const ys = new Array(n).fill(null);
      let k = lowerBound(s, view[0], false);
      const end = lowerBound(s, view[1], true);
      if (k > 0 && k < s.count) ys[0] = interpolate(s, v, k - 1, k, view[0]);
      if (end > 0 && end < s.count) ys[n - 1] = interpolate(s, v, end - 1, end, view[1]);
      chart.sparse.push(end - k < W / 12);
      let bucket = -1, first = 0, last = 0, lo = 0, hi = 0, loAt = 0, hiAt = 0, count = 0;
      const flush = () => {
        if (bucket < 0) return;
        const at = 1 + 4 * bucket;
        ys[at] = first;
        if (count > 1) {
          ys[at + 1] = loAt < hiAt ? lo : hi;
          ys[at + 2] = loAt < hiAt ? hi : lo;
          ys[at + 3] = last;
        }
      };
      for (; k < end; k++) {
        const r = s.order ? s.order[k] : s.start + k;
        const y = v[r];
        if (!Number.isFinite(y)) continue;
        let b = Math.floor((T(X[r]) - t0) / dt);
        b = b < 0 ? 0 : b >= W ? W - 1 : b;
        if (b !== bucket) {
          flush();
          bucket = b, first = lo = hi = last = y, loAt = hiAt = k, count = 1;
        } else {
          last = y, count++;
          if (y < lo) lo = y, loAt = k;
          if (y > hi) hi = y, hiAt = k;
        }
      }
      flush();
      data.push(ys);
    }
    return data;
  }

  function drawCursors(u) {
    const ctx = u.ctx, top = u.bbox.top, height = u.bbox.height;
    ctx.save();
    ctx.lineWidth = Math.max(1, devicePixelRatio);
    ctx.font = Math.round(11 * devicePixelRatio) + 'px sans-serif';
    for (const name of ['A', 'B']) {
      const at = cursors[name];
      if (at === null || at < view[0] || at > view[1]) continue;
      const x = Math.round(u.valToPos(at, 'x', true)) + 0.5;
      ctx.strokeStyle = ctx.fillStyle = name === 'A' ? '#000' : '#555';
      ctx.setLineDash(name === 'A' ? [] : [5 * devicePixelRatio, 3 * devicePixelRatio]);
      ctx.beginPath();
      ctx.moveTo(x, top);
      ctx.lineTo(x, top + height);
      ctx.stroke();
      ctx.fillText(name, x + 3 * devicePixelRatio, top + 12 * devicePixelRatio);
    }
    ctx.restore();
  }

  function panelHeight() {
    const room = window.innerHeight - 150;
    return Math.round(Math.min(300, Math.max(170, room / Math.max(1, panels.length))));
  }

  function chartWidth() {
    return Math.max(320, panelsEl.clientWidth);
  }

  function makeChart(panel, index) {
    const el = document.createElement('div');
    el.className = 'panel';
    panelsEl.appendChild(el);
    const chart = { panel, curves: curvesOf(panel), el, sparse: [] };
    const unit = panelUnit(panel);
    const bottom = index === panels.length - 1;
    if (panel.canDb) {
      const label = document.createElement('label');
      label.className = 'db';
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = panel.db;
      box.addEventListener('change', () => {
        panel.db = box.checked;
        buildCharts();
      });
      label.append(box, ' dB');
      el.appendChild(label);
    }
    const opts = {
      width: chartWidth(),
      height: panelHeight(),
      scales: {
        x: { time: false, distr: log ? 3 : 1, range: (u, lo, hi) => [view[0], view[1]] },
        y: { auto: true, range: yRange },
      },
      series: [{ label: xName }].concat(chart.curves.map((c) => ({
        label: c.label, stroke: c.stroke, dash: c.dash, width: 1.25, spanGaps: true,
        points: { show: (u, i) => chart.sparse[i] === true, size: 5, fill: c.stroke },
      }))),
      axes: [
        { values: (u, splits) => tickTexts(splits, xUnit, log), incrs: INCREMENTS, label: bottom ? xName + (xUnit ? ' [' + xUnit + ']' : '') : null,
          size: bottom ? 48 : 30, labelSize: 18, grid: { stroke: '#e5e5e5', width: 1 }, ticks: { stroke: '#bbb', width: 1 } },
        { values: (u, splits) => tickTexts(splits, unit, false), incrs: unit === '\u00b0' ? DEGREE_INCREMENTS : INCREMENTS,
          label: axisLabel(panel, chart.curves), size: 86,
          labelSize: 18, grid: { stroke: '#e5e5e5', width: 1 }, ticks: { stroke: '#bbb', width: 1 } },
      ],
      cursor: { drag: { x: true, y: false, setScale: false }, points: { show: false }, y: false,
        bind: { dblclick: () => null } },
      legend: { live: false },
      hooks: {
        setSelect: [(u) => {
          if (u.select.width > 3) {
            const a = u.posToVal(u.select.left, 'x'), b = u.posToVal(u.select.left + u.select.width, 'x');
            setView(a, b);
          }
          u.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
        }],
        draw: [drawCursors],
      },
    };
    chart.u = new uPlot(opts, [[view[0], view[1]]].concat(chart.curves.map(() => [null, null])), el);
    chart.u.setData(reduce(chart));
    bindPointer(chart);
    return chart;
  }

  function buildCharts() {
    for (const c of charts) c.u.destroy();
    panelsEl.textContent = '';
    charts = panels.map(makeChart);
    if (!panels.length) {
      const p = document.createElement('p');
      p.className = 'empty';
      p.textContent = meta.rows ? 'No column chosen: pick one on the left.' : 'The analysis has no points.';
      panelsEl.appendChild(p);
    }
    showReadout();
    showColumnList();
  }

  function redraw() {
    for (const c of charts) c.u.setData(reduce(c));
    fromInput.value = eng(view[0], xUnit, 6);
    toInput.value = eng(view[1], xUnit, 6);
  }

  function setView(x0, x1) {
    if (!Number.isFinite(x0) || !Number.isFinite(x1)) return;
    view = clampView(x0, x1);
    redraw();
  }

  // Zooms by factor (below 1: in) about x, which stays where it is.
  function zoom(factor, about) {
    const a = T(about === undefined ? fromT((T(view[0]) + T(view[1])) / 2) : about);
    setView(fromT(a + (T(view[0]) - a) * factor), fromT(a + (T(view[1]) - a) * factor));
  }

  function pan(fraction) {
    const shift = (T(view[1]) - T(view[0])) * fraction;
    setView(fromT(T(view[0]) + shift), fromT(T(view[1]) + shift));
  }

  // Drag: zoom (uPlot's selection); Shift+drag: pan; click: a cursor;
  // wheel: zoom about the pointer; double-click: the whole span.
  let down = null;
  function bindPointer(chart) {
    const u = chart.u, over = u.over;
    u.root.addEventListener('mousedown', (e) => {
      if (e.button !== 0 || !over.contains(e.target)) return;
      down = { u, x: e.clientX, y: e.clientY, view: view.slice(), shift: e.shiftKey };
      if (e.shiftKey) e.stopPropagation(); // no selection while panning
    }, true);
    over.addEventListener('wheel', (e) => {
      e.preventDefault();
      zoom(e.deltaY > 0 ? 1.25 : 0.8, u.posToVal(e.clientX - over.getBoundingClientRect().left, 'x'));
    }, { passive: false });
    over.addEventListener('dblclick', () => setView(full[0], full[1]));
  }
  window.addEventListener('mousemove', (e) => {
    if (!down || !down.shift) return;
    const width = down.u.over.getBoundingClientRect().width;
    const shift = ((down.x - e.clientX) / width) * (T(down.view[1]) - T(down.view[0]));
    setView(fromT(T(down.view[0]) + shift), fromT(T(down.view[1]) + shift));
  });
  window.addEventListener('mouseup', (e) => {
    if (!down) return;
    const { u, shift } = down;
    const moved = Math.abs(e.clientX - down.x) + Math.abs(e.clientY - down.y);
    down = null;
    if (shift || moved > 3 || !u.over.contains(e.target)) return;
    placeCursor(u.posToVal(e.clientX - u.over.getBoundingClientRect().left, 'x'));
  });

  // ---- cursors ----------------------------------------------------------------

  // A cursor sits on a sample of the first curve shown, so that its values
  // are a row of the results.
  function placeCursor(at, name) {
    const s = segments.find((g) => g.shown && g.count > 0);
    if (!s || !Number.isFinite(at)) return;
    name = name || nextCursor;
    cursors[name] = xOf(s, nearest(s, at));
    nextCursor = name === 'A' ? 'B' : 'A';
    for (const c of charts) c.u.redraw(false);
    showReadout();
  }

  // A number's text that reads back as the same double, -0 included.
  const exact = (v) => (Object.is(v, -0) ? '-0' : String(v));

  function cell(tr, className, value, unit, extra) {
    const td = document.createElement('td');
    td.className = className;
    td.textContent = value === null ? '' : eng(value, unit, 7);
    if (value !== null) td.dataset.value = exact(value);
    for (const key in extra || {}) td.dataset[key] = exact(extra[key]);
    tr.appendChild(td);
    return td;
  }

  function showReadout() {
    const body = readoutTable.tBodies[0];
    body.textContent = '';
    readoutNext.textContent = 'the next click places cursor ' + nextCursor;
    const a = cursors.A, b = cursors.B;
    const xRow = body.insertRow();
    xRow.className = 'x';
    xRow.insertAdjacentHTML('beforeend', '<th></th>');
    xRow.cells[0].textContent = xName;
    cell(xRow, 'a', a, xUnit);
    cell(xRow, 'b', b, xUnit);
    const delta = a !== null && b !== null ? b - a : null;
    const dx = cell(xRow, 'delta', delta, xUnit);
    if (delta && meta.analysis === 'tran') dx.textContent += ' (1/\u0394 = ' + eng(1 / Math.abs(delta), 'Hz', 4) + ')';
    charts.forEach((chart, p) => chart.curves.forEach((curve) => {
      const tr = body.insertRow();
      tr.dataset.column = curve.column;
      tr.dataset.panel = p;
      const th = document.createElement('th');
      const swatch = document.createElement('span');
      swatch.className = 'swatch';
      swatch.style.borderColor = curve.stroke;
      if (curve.dash.length) swatch.style.borderTopStyle = 'dashed';
      th.append(swatch, curve.label);
      tr.appendChild(th);
      // A cell's text and data-shown: the value as the panel shows it;
      // data-value: the column's own (the difference of those shown, for Δ).
      const unit = panelUnit(chart.panel) || columns[curve.column].unit, s = curve.segment;
      const v = values(curve.column), drawn = shown(curve.column, chart.panel.db);
      const read = (at) => {
        if (at === null) return null;
        const k = nearest(s, at);
        return k < 0 ? null : { row: rowOf(s, k), at: xOf(s, k), value: v[rowOf(s, k)], shown: drawn[rowOf(s, k)] };
      };
      const ra = read(a), rb = read(b);
      for (const [name, r] of [['a', ra], ['b', rb]]) {
        const td = cell(tr, name, r && r.shown, unit, r && { row: r.row, at: r.at, shown: r.shown });
        if (r) td.dataset.value = exact(r.value);
      }
      cell(tr, 'delta', ra && rb ? rb.shown - ra.shown : null, unit);
    }));
  }

  // ---- column and step lists --------------------------------------------------

  const MOST_LISTED = 400;

  function matcher(text) {
    const words = text.trim().toLowerCase().split(/\s+/).filter(Boolean);
    const patterns = words.map((w) => new RegExp(w.split('*').map((p) => p.replace(/[.+?^${}()|[\]\\]/g, '\\$&')).join('.*')));
    return (name) => patterns.every((p) => p.test(name.toLowerCase()));
  }

  function showColumnList() {
    const match = matcher(filterInput.value);
    const chosen = new Set(panels.flatMap((p) => p.columns));
    columnList.textContent = '';
    let listed = 0, matching = 0;
    columns.forEach((column, c) => {
      if (c === meta.x || !match(column.name)) return;
      matching++;
      if (listed >= MOST_LISTED) return;
      listed++;
      const li = document.createElement('li');
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = chosen.has(c);
      box.dataset.column = c;
      box.addEventListener('change', () => toggleColumn(c, box.checked));
      const unit = document.createElement('span');
      unit.className = 'unit';
      unit.textContent = column.unit;
      label.append(box, column.name, unit);
      li.appendChild(label);
      columnList.appendChild(li);
    });
    columnCount.textContent = matching > listed ? listed + ' of ' + matching + ' listed: narrow the filter'
      : matching + ' of ' + (columns.length - 1) + ' columns';
  }

  function toggleColumn(c, on) {
    if (on) panels.push(newPanel([c]));
    else {
      for (const p of panels) p.columns = p.columns.filter((x) => x !== c);
      panels = panels.filter((p) => p.columns.length);
    }
    buildCharts();
  }

  function showStepList() {
    if (segments.length < 2) return;
    stepSection.hidden = false;
    stepList.textContent = '';
    segments.forEach((s, j) => {
      const li = document.createElement('li');
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = s.shown;
      box.dataset.segment = j;
      box.addEventListener('change', () => {
        s.shown = box.checked;
        buildCharts();
      });
      label.append(box, s.label);
      li.appendChild(label);
      stepList.appendChild(li);
    });
  }

  function showMeasures() {
    const m = meta.measures;
    if (!m) return;
    measureSection.hidden = false;
    const table = measureSection.querySelector('table');
    const labelled = m.rows.length > 1 || m.labels.some((l) => l);
    const headRow = table.createTHead().insertRow();
    const number = (tr, v) => {
      const td = tr.insertCell();
      td.textContent = v === null ? 'failed' : eng(v, '', 6);
      if (v !== null) td.title = td.dataset.value = exact(v);
    };
    const body = table.createTBody();
    if (!labelled) {
      headRow.insertAdjacentHTML('beforeend', '<th>measure</th><th>value</th>');
      m.names.forEach((name, i) => {
        const tr = body.insertRow();
        tr.insertAdjacentHTML('beforeend', '<th></th>');
        tr.cells[0].textContent = name;
        number(tr, m.rows[0][i]);
      });
      return;
    }
    for (const name of [''].concat(m.names)) {
      const th = document.createElement('th');
      th.textContent = name;
      headRow.appendChild(th);
    }
    m.rows.forEach((row, r) => {
      const tr = body.insertRow();
      tr.insertAdjacentHTML('beforeend', '<th></th>');
      tr.cells[0].textContent = (m.rows.length === segments.length && segments[r].label) || m.labels[r] || String(r + 1);
      row.forEach((v) => number(tr, v));
    });
  }

  // ---- the page ---------------------------------------------------------------

  document.body.insertAdjacentHTML('beforeend', `
<header class="bar">
  <h1></h1><span class="what"></span>
  <div class="tools">
    <button type="button" data-act="full" title="the whole span (double-click a panel)">Full span</button>
    <button type="button" data-act="in" title="zoom in (+)">+</button>
    <button type="button" data-act="out" title="zoom out (\u2212)">\u2212</button>
    <button type="button" data-act="left" title="pan left (\u2190)">\u2190</button>
    <button type="button" data-act="right" title="pan right (\u2192)">\u2192</button>
    <label>from <input class="from" size="13" spellcheck="false"></label>
    <label>to <input class="to" size="13" spellcheck="false"></label>
  </div>
</header>
<div class="layout">
  <aside>
    <section class="steps" hidden><h2>Curves</h2>
      <button type="button" data-act="all">all</button> <button type="button" data-act="none">first only</button>
      <ul></ul></section>
    <section class="columns"><h2>Columns</h2>
      <input type="search" class="filter" placeholder="filter: N1. v( *TEMP*" spellcheck="false">
      <p class="count"></p><ul></ul></section>
  </aside>
  <main>
    <div class="panels"></div>
    <p class="hint">Drag across a panel to zoom in, wheel to zoom about the pointer, Shift+drag or \u2190 \u2192 to pan,
      double-click for the whole span. A click places a cursor (A, then B), on the sample nearest to it.</p>
    <div class="tables">
      <section class="cursors"><h2>Cursors <span class="next"></span></h2>
        <table class="readout"><thead><tr><th></th><th>A</th><th>B</th><th>B \u2212 A</th></tr></thead><tbody></tbody></table>
      </section>
      <section class="measures" hidden><h2>Measures</h2><table></table></section>
    </div>
  </main>
</div>`);
  const $ = (selector) => document.querySelector(selector);
  $('.panels').replaceWith(panelsEl);
  panelsEl.className = 'panels';
  $('h1').textContent = meta.title || 'hostsim';
  $('.what').textContent = meta.analysis + ' \u00b7 ' + meta.rows + ' points \u00b7 ' + (columns.length - 1) + ' columns';
  const fromInput = $('.from'), toInput = $('.to'), filterInput = $('.filter');
  const columnList = $('.columns ul'), columnCount = $('.columns .count');
  const stepSection = $('.steps'), stepList = $('.steps ul'), measureSection = $('.measures');
  const readoutTable = $('.readout'), readoutNext = $('.cursors .next');

  const actions = {
    full: () => setView(full[0], full[1]),
    in: () => zoom(0.5),
    out: () => zoom(2),
    left: () => pan(-0.25),
    right: () => pan(0.25),
    all: () => { segments.forEach((s) => { s.shown = true; }); showStepList(); buildCharts(); },
    none: () => { segments.forEach((s, j) => { s.shown = j === 0; }); showStepList(); buildCharts(); },
  };
  document.addEventListener('click', (e) => {
    const act = e.target.closest && e.target.closest('button[data-act]');
    if (act) actions[act.dataset.act]();
  });
  for (const input of [fromInput, toInput])
    input.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      setView(parseEng(fromInput.value), parseEng(toInput.value));
    });
  filterInput.addEventListener('input', showColumnList);
  document.addEventListener('keydown', (e) => {
    if (e.target.closest('input') || e.ctrlKey || e.metaKey || e.altKey) return;
    const key = { ArrowLeft: 'left', ArrowRight: 'right', '+': 'in', '=': 'in', '-': 'out', Home: 'full', '0': 'full' }[e.key];
    if (key) e.preventDefault(), actions[key]();
  });
  // The panels follow the width of their column (a window resized, a
  // scroll bar come or gone) and the window's height.
  let drawnSize = '';
  function fit() {
    const size = chartWidth() + 'x' + panelHeight();
    if (size === drawnSize) return;
    drawnSize = size;
    for (const c of charts) c.u.setSize({ width: chartWidth(), height: panelHeight() });
    redraw();
  }
  new ResizeObserver(fit).observe(panelsEl);
  window.addEventListener('resize', fit);

  segments = buildSegments();
  full = fullSpan();
  view = full.slice();
  showStepList();
  showMeasures();
  buildCharts();
  redraw();

  // What a test or a benchmark reads of the page; nothing here changes it.
  window.waveformPage = {
    view: () => view.slice(),
    full: () => full.slice(),
    cursors: () => ({ A: cursors.A, B: cursors.B }),
    panels: () => charts.map((c) => {
      const r = c.u.over.getBoundingClientRect();
      return { columns: c.panel.columns.slice(), db: c.panel.db, plot: { left: r.left, top: r.top, width: r.width, height: r.height },
        curves: c.curves.map((curve, i) => ({ label: curve.label, column: curve.column,
          rows: [curve.segment.start, curve.segment.end], drawn: c.u.data[i + 1] })),
        x: c.u.data[0] };
    }),
    setView,
    // As texts where JSON has no number: NaN, Infinity, -0.
    values: (c) => Array.from(values(c), (v) => (Number.isFinite(v) && !Object.is(v, -0) ? v : exact(v))),
    // Milliseconds from the start of the navigation and from this script's.
    readyAt: performance.now(),
    scriptMilliseconds: performance.now() - started,
  };
  document.documentElement.dataset.ready = 'true';
})();
