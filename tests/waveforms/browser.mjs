// Headless Chromium for the waveform page's test and benchmark: the
// chromium on PATH (or $CHROMIUM), a fresh profile, no network of its own.
import { mkdtempSync, rmSync, accessSync, constants } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, delimiter } from 'node:path';

export const SKIP = 77; // ctest's SKIP_RETURN_CODE

export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(delimiter))
    for (const name of ['chromium', 'chromium-browser']) {
      try {
        accessSync(join(dir, name), constants.X_OK);
        return join(dir, name);
      } catch {}
    }
  return null;
}

// The browser, or null (with the reason printed) when chromium or
// puppeteer-core is missing here.
export async function launch() {
  const executablePath = findChromium();
  if (!executablePath) {
    console.log('chromium not found on PATH (or $CHROMIUM): skipped');
    return null;
  }
  let puppeteer;
  try {
    puppeteer = (await import('puppeteer-core')).default;
  } catch {
    console.log('puppeteer-core missing: run npm ci in tests/waveforms/: skipped');
    return null;
  }
  const profile = mkdtempSync(join(tmpdir(), 'waveform-chromium-'));
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile, '--window-size=1400,1000'];
  // Chromium will not start as root inside its sandbox; users are not root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath, args, headless: true, userDataDir: profile,
    defaultViewport: { width: 1400, height: 1000 } });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// A page loaded from the file system, failing on any script error; before
// runs in the page before its own scripts.
export async function openPage(browser, file, errors, before) {
  const page = await browser.newPage();
  if (before) await page.evaluateOnNewDocument(before);
  page.on('pageerror', (e) => errors.push(file + ': ' + e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(file + ': console: ' + m.text());
  });
  await page.goto('file://' + file, { waitUntil: 'load', timeout: 120000 });
  await page.waitForSelector('html[data-ready="true"]', { timeout: 120000 });
  return page;
}

// The CSV as columns of numbers, by header name.
export function readCsv(text) {
  const lines = text.trimEnd().split('\n');
  const names = lines[0].split(',').map((n) => n.replace(/^"|"$/g, ''));
  const columns = names.map(() => new Float64Array(lines.length - 1));
  for (let r = 1; r < lines.length; r++) {
    const fields = lines[r].split(',');
    for (let c = 0; c < names.length; c++) columns[c][r - 1] = Number(fields[c]);
  }
  return { names, columns, rows: lines.length - 1 };
}
