// hostsim's waveform pages in headless Chromium, driven as an engineer
// drives them: for a transient, a nested .dc, an AC sweep, .step runs of a
// transient and of a nested .dc, and a near-flat node,
// the page loads with no script error, what it draws keeps each curve's
// least and greatest sample in view, and a click places a cursor on a row
// of the CSV, read back exactly. On the double-pulse test a drag zooms
// into the turn-off edge with every panel following, a second cursor gives
// the differences, the wheel zooms about the pointer and a column chosen
// in the list gets a panel.
//   node page_test.mjs HOSTSIM SOURCE_DIR WORK_DIR
// Exit 77 (skipped) without chromium or node_modules; WAVEFORM_SCREENSHOTS=DIR
// keeps screenshots of the double-pulse page at full span and zoomed.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { SKIP, launch, openPage, readCsv } from './browser.mjs';

const [hostsim, source, work] = process.argv.slice(2);
if (!hostsim || !source || !work) {
  console.error('usage: node page_test.mjs HOSTSIM SOURCE_DIR WORK_DIR');
  process.exit(2);
}

const failures = [];
function check(ok, message) {
  if (!ok) failures.push(message);
  return ok;
}

function simulate(netlist, name) {
  const out = join(work, name);
  rmSync(out, { recursive: true, force: true });
  mkdirSync(out, { recursive: true });
  execFileSync(hostsim, [join(source, netlist), '-o', out, '--quiet'], { stdio: ['ignore', 'ignore', 'inherit'] });
  return out;
}

// Every curve drawn keeps the least and greatest of its samples in view,
// and each value drawn in a pixel column is that of a sample in it: the
// reduction loses no peak, adds no value and moves none.
async function checkDrawn(page, csv, xName, where, log) {
  const panels = await page.evaluate(() => window.waveformPage.panels());
  const [x0, x1] = await page.evaluate(() => window.waveformPage.view());
  const x = csv.columns[csv.names.indexOf(xName)];
  for (const panel of panels) {
    check(panel.x[0] === x0 && panel.x[panel.x.length - 1] === x1,
      `${where}: panel of ${panel.columns} spans ${panel.x[0]}..${panel.x.at(-1)}, not the view ${x0}..${x1}`);
    for (const curve of panel.curves) {
      const v = panel.db ? await decibels(page, csv.columns[curve.column]) : csv.columns[curve.column];
      let lo = Infinity, hi = -Infinity;
      for (let r = curve.rows[0]; r < curve.rows[1]; r++)
        if (x[r] >= x0 && x[r] <= x1 && Number.isFinite(v[r])) lo = Math.min(lo, v[r]), hi = Math.max(hi, v[r]);
      const inner = curve.drawn.slice(1, -1).filter((y) => y !== null);
      const dlo = inner.length ? Math.min(...inner) : Infinity, dhi = inner.length ? Math.max(...inner) : -Infinity;
      check(dlo === lo && dhi === hi, `${where}: ${curve.label} drawn ${dlo}..${dhi}, its samples in view ${lo}..${hi}`);
      const width = (curve.drawn.length - 2) / 4, t = log ? Math.log10 : (s) => s;
      const inPixel = new Map();
      for (let r = curve.rows[0]; r < curve.rows[1]; r++) {
        if (!(x[r] >= x0 && x[r] <= x1)) continue;
        const b = Math.max(0, Math.min(width - 1, Math.floor((t(x[r]) - t(x0)) / ((t(x1) - t(x0)) / width))));
        if (!inPixel.has(b)) inPixel.set(b, new Set());
        inPixel.get(b).add(v[r]);
      }
      const stray = curve.drawn.findIndex((y, i) => i > 0 && i < curve.drawn.length - 1 && y !== null &&
        !(inPixel.get((i - 1) >> 2) || new Set()).has(y));
      check(stray < 0, `${where}: ${curve.label} draws ${curve.drawn[stray]} in pixel ${(stray - 1) >> 2}, no sample there has it`);
    }
  }
  return panels;
}

// The page holds every column as the CSV has it, bit for bit.
async function checkValues(page, csv, where) {
  for (let c = 0; c < csv.names.length; c++) {
    const held = (await page.evaluate((c) => window.waveformPage.values(c), c)).map(Number);
    const v = csv.columns[c];
    let wrong = held.length === csv.rows ? -1 : 0;
    for (let r = 0; r < csv.rows && wrong < 0; r++) if (!Object.is(held[r], v[r])) wrong = r;
    check(wrong < 0, `${where}: column ${csv.names[c]} holds ${held[wrong]} at row ${wrong}, the CSV ${v[wrong]}`);
  }
}

// The decibels of the CSV's magnitudes, by the browser's Math.log10 (which
// may differ from node's in the last place).
function decibels(page, magnitudes) {
  return page.evaluate((m) => m.map((v) => 20 * Math.log10(Math.abs(v))), Array.from(magnitudes));
}

// Pixel of x in a panel's plot area (linear or logarithmic axis).
function pixel(plot, view, x, log) {
  const t = log ? Math.log10 : (v) => v;
  return plot.left + ((t(x) - t(view[0])) / (t(view[1]) - t(view[0]))) * plot.width;
}

// The readout's cells of one cursor: per curve its row, x and value.
async function readout(page, which) {
  return page.evaluate((which) => [...document.querySelectorAll('.readout tbody tr[data-column]')].map((tr) => {
    const td = tr.querySelector('td.' + which);
    return { column: Number(tr.dataset.column), label: tr.querySelector('th').textContent,
      row: Number(td.dataset.row), at: Number(td.dataset.at), value: Number(td.dataset.value),
      shown: Number(td.dataset.shown), text: td.textContent };
  }), which);
}

// A click at x in a panel places a cursor; each curve's cell is the CSV
// row of its own curve nearest to the cursor, its x and value exactly.
async function clickCursor(page, csv, xName, panelIndex, x, log, where) {
  const panels = await page.evaluate(() => window.waveformPage.panels());
  const view = await page.evaluate(() => window.waveformPage.view());
  const plot = panels[panelIndex].plot;
  const which = (await page.evaluate(() => document.querySelector('.cursors .next').textContent)).slice(-1);
  await page.mouse.click(pixel(plot, view, x, log), plot.top + plot.height / 2);
  const cursor = (await page.evaluate(() => window.waveformPage.cursors()))[which];
  const perPixel = log ? Math.abs(x * (10 ** ((Math.log10(view[1] / view[0])) / plot.width) - 1))
    : (view[1] - view[0]) / plot.width;
  check(Math.abs(cursor - x) <= perPixel + nearestGap(csv, xName, x), `${where}: cursor ${which} at ${cursor}, clicked at ${x}`);
  const xs = csv.columns[csv.names.indexOf(xName)];
  const cells = await readout(page, which.toLowerCase());
  check(cells.length > 0, `${where}: no readout`);
  const curveOf = new Map(panels.flatMap((p) => p.curves.map((c) => [c.label, { rows: c.rows, db: p.db }])));
  for (const cell of cells) {
    const { rows: [start, end], db } = curveOf.get(cell.label);
    const shown = db ? (await decibels(page, [cell.value]))[0] : cell.value;
    check(cell.shown === shown, `${where}: ${cell.label} shows ${cell.shown} for ${cell.value}`);
    check(cell.row >= start && cell.row < end, `${where}: ${cell.label} read row ${cell.row}, not of its curve`);
    check(cell.at === xs[cell.row] && Object.is(cell.value, csv.columns[cell.column][cell.row]),
      `${where}: ${cell.label} reads ${cell.at}, ${cell.value}; the CSV's row ${cell.row} has ${xs[cell.row]}, ` +
      `${csv.columns[cell.column][cell.row]}`);
    let best = start;
    for (let r = start; r < end; r++) if (Math.abs(xs[r] - cursor) < Math.abs(xs[best] - cursor)) best = r;
    check(Math.abs(xs[cell.row] - cursor) === Math.abs(xs[best] - cursor),
      `${where}: ${cell.label} read row ${cell.row} at ${xs[cell.row]}, row ${best} is nearer to ${cursor}`);
  }
  return { cursor, cells };
}

function nearestGap(csv, xName, x) {
  const xs = csv.columns[csv.names.indexOf(xName)];
  let gap = Infinity;
  for (const v of xs) gap = Math.min(gap, Math.abs(v - x));
  return gap;
}

async function drag(page, plot, view, from, to) {
  const y = plot.top + plot.height / 2;
  await page.mouse.move(pixel(plot, view, from, false), y);
  await page.mouse.down();
  await page.mouse.move(pixel(plot, view, to, false), y, { steps: 8 });
  await page.mouse.up();
}

// The double-pulse test: into N1's first turn-off and back.
async function doublePulse(browser, errors) {
  const out = simulate('examples/double_pulse.cir', 'double_pulse');
  const csv = readCsv(readFileSync(join(out, 'tran.csv'), 'utf8'));
  const page = await openPage(browser, join(out, 'tran.html'), errors);
  const shots = process.env.WAVEFORM_SCREENSHOTS;
  if (shots) await page.screenshot({ path: join(shots, 'waveforms_full.png') });
  const full = await page.evaluate(() => window.waveformPage.view());
  const t = csv.columns[0], vmid = csv.columns[csv.names.indexOf('v(mid)')];
  check(full[0] === t[0] && full[1] === t[csv.rows - 1], `full span ${full}, the CSV's ${t[0]}..${t[csv.rows - 1]}`);
  await checkValues(page, csv, 'double pulse');
  let panels = await checkDrawn(page, csv, 'time', 'double pulse, full span');
  check(panels.length === 5, `${panels.length} panels for the netlist's five .plot lines`);

  // v(mid) rises through 200 V as N1 turns off after 10 us.
  let edge = -1;
  for (let r = 1; r < csv.rows && edge < 0; r++) if (t[r] > 5e-6 && vmid[r - 1] < 200 && vmid[r] >= 200) edge = t[r];
  check(edge > 10e-6 && edge < 10.5e-6, `turn-off edge at ${edge}`);

  // Two drags: to a microsecond in one panel, to 60 ns about the edge in another.
  await drag(page, panels[0].plot, full, edge - 0.5e-6, edge + 0.5e-6);
  let view = await page.evaluate(() => window.waveformPage.view());
  const perPixel = (full[1] - full[0]) / panels[0].plot.width;
  check(Math.abs(view[0] - (edge - 0.5e-6)) < 2 * perPixel && Math.abs(view[1] - (edge + 0.5e-6)) < 2 * perPixel,
    `the first drag zoomed to ${view}, asked ${edge - 0.5e-6}..${edge + 0.5e-6}`);
  panels = await page.evaluate(() => window.waveformPage.panels());
  await drag(page, panels[2].plot, view, edge - 30e-9, edge + 30e-9);
  view = await page.evaluate(() => window.waveformPage.view());
  check(view[1] - view[0] < 80e-9 && view[0] < edge && view[1] > edge, `the second drag zoomed to ${view}`);
  panels = await checkDrawn(page, csv, 'time', 'double pulse, zoomed into the edge');
  check(panels[0].curves[0].drawn.slice(1, -1).filter((y) => y !== null).length >= 3,
    'the zoomed view draws the edge from at least three samples');

  const a = await clickCursor(page, csv, 'time', 0, edge, false, 'cursor A on the edge');
  const b = await clickCursor(page, csv, 'time', 1, edge + 15e-9, false, 'cursor B after it');
  const deltas = await readout(page, 'delta');
  const dt = await page.evaluate(() => Number(document.querySelector('.readout tr.x td.delta').dataset.value));
  check(dt === b.cursor - a.cursor, `delta t ${dt}, cursors ${a.cursor} and ${b.cursor}`);
  for (const d of deltas) {
    const va = a.cells.find((c) => c.label === d.label).value, vb = b.cells.find((c) => c.label === d.label).value;
    check(d.value === vb - va, `delta of ${d.label}: ${d.value}, not ${vb} - ${va}`);
  }
  const mid = a.cells.find((c) => c.label === 'v(mid)');
  check(mid && Math.abs(parseFloat(mid.text.replace('\u2212', '-')) - mid.value) <= 1e-6 * Math.abs(mid.value) + 1e-9,
    `v(mid) at cursor A shown as "${mid && mid.text}" for ${mid && mid.value}`);
  if (shots) await page.screenshot({ path: join(shots, 'waveforms_edge.png'), fullPage: true });

  // The wheel zooms about the pointer: the time under it stays.
  const plot = panels[0].plot, at = plot.left + plot.width * 0.3;
  const before = view[0] + ((at - plot.left) / plot.width) * (view[1] - view[0]);
  await page.mouse.move(at, plot.top + plot.height / 2);
  await page.mouse.wheel({ deltaY: -100 });
  const wheeled = await page.evaluate(() => window.waveformPage.view());
  const after = wheeled[0] + ((at - plot.left) / plot.width) * (wheeled[1] - wheeled[0]);
  check(wheeled[1] - wheeled[0] < view[1] - view[0] && Math.abs(after - before) < 1e-3 * (view[1] - view[0]),
    `wheel: ${view} to ${wheeled}, the time under the pointer ${before} to ${after}`);

  // A column ticked in the list gets a panel of its own, in the same view.
  await page.type('.filter', 'N1.TEMPJ');
  await page.click('.columns ul input[type=checkbox]');
  panels = await checkDrawn(page, csv, 'time', 'after choosing N1.TEMPJNCT');
  check(panels.at(-1).curves.map((c) => c.label).join() === 'N1.TEMPJNCT', 'N1.TEMPJNCT got no panel');
  await page.click('button[data-act=full]');
  view = await page.evaluate(() => window.waveformPage.view());
  check(view[0] === full[0] && view[1] === full[1], `Full span went to ${view}`);
  await page.close();

  // A browser without Uint8Array.fromBase64 decodes through atob.
  const older = await openPage(browser, join(out, 'tran.html'), errors,
    () => { delete Uint8Array.fromBase64; });
  await checkValues(older, csv, 'double pulse, decoded by atob');
  await older.close();
}

// Pages of other analyses: what they draw and what a cursor reads.
async function otherAnalyses(browser, errors) {
  const cases = [
    { netlist: 'examples/output_characteristics.cir', file: 'dc', x: 'VCE', curves: 5,
      labels: ['N1.IC, IB = 10 \u00b5A', 'N1.IC, IB = 20 \u00b5A', 'N1.IC, IB = 30 \u00b5A', 'N1.IC, IB = 40 \u00b5A',
        'N1.IC, IB = 50 \u00b5A'] },
    { netlist: 'examples/ce_amplifier.cir', file: 'ac', x: 'frequency', log: true, curves: 1, db: [true, false] },
    { netlist: 'tests/waveforms/stepped.cir', file: 'tran', x: 'time', curves: 2, measures: ['RBASE = 4.7', 'RBASE = 22'] },
    { netlist: 'tests/waveforms/stepped_dc.cir', file: 'dc', x: 'VCE', curves: 6 },
    { netlist: 'tests/waveforms/flat.cir', file: 'tran', x: 'time', curves: 1, typed: ['1.2345u', '1.23450001 \u00b5s'] },
  ];
  for (const c of cases) {
    const out = simulate(c.netlist, c.file + '_' + c.curves);
    const csv = readCsv(readFileSync(join(out, c.file + '.csv'), 'utf8'));
    const page = await openPage(browser, join(out, c.file + '.html'), errors);
    const where = c.netlist;
    await checkValues(page, csv, where);
    if (c.typed) {
      // A view typed into the bar, 0.1 ps wide: between two samples.
      for (const [field, text] of [['.from', c.typed[0]], ['.to', c.typed[1]]]) {
        await page.click(field, { clickCount: 3 });
        await page.type(field, text);
        await page.keyboard.press('Enter');
      }
      const typed = await page.evaluate(() => window.waveformPage.view());
      check(Math.abs(typed[0] - 1.2345e-6) < 1e-18 && Math.abs(typed[1] - 1.23450001e-6) < 1e-18, `${where}: typed view ${typed}`);
    }
    const panels = await checkDrawn(page, csv, c.x, where, c.log);
    const perColumn = panels[0].curves.filter((k) => k.column === panels[0].columns[0]).length;
    check(perColumn === c.curves, `${where}: ${perColumn} curves per column, not ${c.curves}`);
    if (c.labels) check(panels[0].curves.map((k) => k.label).join() === c.labels.join(),
      `${where}: curves named ${panels[0].curves.map((k) => k.label)}`);
    if (c.db) check(panels.map((p) => p.db).join() === c.db.join(), `${where}: panels in dB: ${panels.map((p) => p.db)}`);
    const view = await page.evaluate(() => window.waveformPage.view());
    // The middle of the axis: the geometric mean on decades.
    const middle = c.log ? Math.sqrt(view[0] * view[1]) : (view[0] + view[1]) / 2;
    await clickCursor(page, csv, c.x, 0, middle, c.log, where);
    if (c.measures) {
      const labels = await page.evaluate(() => [...document.querySelectorAll('.measures tbody th')].map((th) => th.textContent));
      check(labels.join() === c.measures.join(), `${where}: measure rows ${labels}`);
    }
    await page.close();
  }
}

const browser = await launch();
if (!browser) process.exit(SKIP);
const errors = [];
try {
  await doublePulse(browser, errors);
  await otherAnalyses(browser, errors);
} finally {
  await browser.close();
}
failures.push(...errors);
for (const f of failures) console.log('FAIL ' + f);
console.log(failures.length ? `waveform pages: ${failures.length} failed checks` : 'waveform pages: all checks passed');
process.exit(failures.length ? 1 : 0);
