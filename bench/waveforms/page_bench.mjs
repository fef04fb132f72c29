// How long hostsim's waveform page takes to load and to redraw after a
// zoom, at a million points per column: a PWM source into a ladder of RC
// stages (one column per node), simulated by hostsim, the page opened in
// headless Chromium ROUNDS times.
//   node bench/waveforms/page_bench.mjs HOSTSIM [--points 1000000] [--stages 8] [--rounds 5]
//                                       [--netlist FILE]  (its first analysis' page instead)
// Needs chromium on PATH and tests/waveforms/node_modules (npm ci there).
// Prints, per figure, the minimum, median and maximum in milliseconds:
// - load: from the start of the navigation until the page is drawn (the
//   HTML parsed, the columns shown decoded, every panel drawn);
// - script: the part of it that the page's script takes (decoding, the
//   first drawing);
// - zoom: a view of 1/100 of the span set, until the charts have drawn it
//   (the page's reduction and uPlot's drawing; not the compositor's frame);
// - full: back to the whole span, likewise.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, statSync, rmSync, readdirSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SKIP, launch } from '../../tests/waveforms/browser.mjs';

const args = process.argv.slice(2);
const hostsim = args[0];
const option = (name, fallback) => {
  const at = args.indexOf('--' + name);
  return at > 0 ? (typeof fallback === 'number' ? Number(args[at + 1]) : args[at + 1]) : fallback;
};
const given = option('netlist', '');
const points = option('points', 1e6), stages = option('stages', 8), rounds = option('rounds', 5);
if (!hostsim) {
  console.error('usage: node page_bench.mjs HOSTSIM [--points N] [--stages N] [--rounds N]');
  process.exit(2);
}

const work = mkdtempSync(join(tmpdir(), 'waveform-bench-'));
const step = 1e-9, stop = points * step;
let netlist = `PWM into ${stages} RC stages\nV1 n0 0 PULSE(0 5 0 20n 20n 4.98u 10u)\n`;
for (let k = 1; k <= stages; k++) netlist += `R${k} n${k - 1} n${k} 1k\nC${k} n${k} 0 1n\n`;
netlist += `.tran ${step} ${stop} 0 ${step}\n`;
for (const node of [0, 1, Math.ceil(stages / 2), stages]) netlist += `.plot tran v(n${node})\n`;
netlist += '.end\n';
if (given) copyFileSync(given, join(work, 'bench.cir'));
else writeFileSync(join(work, 'bench.cir'), netlist);
let started = process.hrtime.bigint();
execFileSync(hostsim, [join(work, 'bench.cir'), '-o', join(work, 'out'), '--quiet']);
const simulated = Number(process.hrtime.bigint() - started) / 1e6;
const page = join(work, 'out', readdirSync(join(work, 'out')).filter((f) => f.endsWith('.html')).sort()[0]);

const browser = await launch();
if (!browser) process.exit(SKIP);
const figures = { load: [], script: [], zoom: [], full: [] };
let rows = 0, shown = 0, width = 0;
try {
  for (let r = 0; r < rounds; r++) {
    const tab = await browser.newPage();
    await tab.goto('file://' + page, { waitUntil: 'load', timeout: 300000 });
    await tab.waitForSelector('html[data-ready="true"]', { timeout: 300000 });
    const timing = await tab.evaluate(async () => {
      const p = window.waveformPage;
      const drawn = () => new Promise((resolve) => setTimeout(resolve, 0)); // after uPlot's queued drawing
      await drawn();
      const [x0, x1] = p.full();
      const middle = (x0 + x1) / 2, span = (x1 - x0) / 100;
      let t = performance.now();
      p.setView(middle - span / 2, middle + span / 2);
      await drawn();
      const zoom = performance.now() - t;
      t = performance.now();
      p.setView(x0, x1);
      await drawn();
      const full = performance.now() - t;
      const panels = p.panels();
      const meta = JSON.parse(document.getElementById('waveform-meta').textContent);
      return { load: p.readyAt, script: p.scriptMilliseconds, zoom, full, curves: panels.reduce((n, q) => n + q.curves.length, 0),
        rows: meta.rows, width: meta.columns.length };
    });
    for (const name in figures) figures[name].push(timing[name]);
    rows = timing.rows, shown = timing.curves, width = timing.width;
    await tab.close();
  }
} finally {
  await browser.close();
}
const size = statSync(page).size;
rmSync(work, { recursive: true, force: true });
const summary = (v) => {
  const s = v.slice().sort((a, b) => a - b);
  return `min ${s[0].toFixed(0)}  median ${s[s.length >> 1].toFixed(0)}  max ${s.at(-1).toFixed(0)} ms`;
};
console.log(`page: ${rows} rows, ${width} columns, ${shown} curves shown, ${(size / 2 ** 20).toFixed(1)} MiB` +
  ` (hostsim ran ${(simulated / 1000).toFixed(1)} s, its page included)`);
for (const [name, v] of Object.entries(figures)) console.log(`${name.padEnd(5)} ${summary(v)}  (${rounds} rounds)`);
