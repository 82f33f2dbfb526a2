// Debian's chromium, headless, driven by puppeteer-core, for the pages' tests and benchmark.
// Pages are opened by file:// as a user opens them; no flag loosens what a file:// page may
// read. WebGL runs on the software renderer (SwiftShader), as there may be no GPU.
import { accessSync, constants, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

// TORVI_CHROMIUM names another browser; otherwise chromium from PATH.
export function chromiumPath() {
  if (process.env.TORVI_CHROMIUM) return process.env.TORVI_CHROMIUM;
  for (const directory of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = join(directory, name);
      try {
        if (statExecutable(candidate)) return candidate;
      } catch {}
    }
  }
  throw new Error('chromium not found on PATH (apt-get install chromium), or set TORVI_CHROMIUM');
}

function statExecutable(path) {
  if (!statSync(path).isFile()) return false;
  accessSync(path, constants.X_OK);
  return true;
}

export async function launch() {
  const profile = mkdtempSync(join(tmpdir(), 'torvi-chromium-'));
  const args = [
    '--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
    '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--window-size=1280,800',
    // Containers often give /dev/shm a few MB only; a large page would crash the renderer.
    '--disable-dev-shm-usage',
  ];
  // Chromium's sandbox cannot start as root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: chromiumPath(), headless: true, args, ignoreDefaultArgs: false,
    defaultViewport: { width: 1280, height: 800 }, protocolTimeout: 600000,
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// Opens the file in a new tab as a user would, keeping every request the page makes and every
// error it reports.
export async function open(browser, file, { waitFor = null, timeout = 300000 } = {}) {
  const page = await browser.newPage();
  const requests = [], errors = [], dialogs = [];
  page.on('request', (request) => requests.push(request.url()));
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  page.on('dialog', async (dialog) => { dialogs.push(dialog.message()); await dialog.dismiss(); });
  const url = pathToFileURL(file).href;
  await page.goto(url, { waitUntil: 'load', timeout });
  if (waitFor) await page.waitForFunction(waitFor, { timeout, polling: 100 });
  return { page, url, requests, errors, dialogs };
}
