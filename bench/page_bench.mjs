// The preview page against a minimal page, in the same browser in the same run: the time from
// opening each by file:// to its first frame drawn (the mark 'torvi-first-frame', relative to
// the navigation's start). The minimal page embeds the same MDD, parses it with MDDLoader and
// draws its first frame once as points.
//   node bench/page_bench.mjs PREVIEW.html MDD [--size-only LABEL PAGE.html]...
import { build } from 'esbuild';
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, open } from '../tests/pages/browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const minimalCode = `
import * as THREE from 'three';
import { MDDLoader } from 'three/addons/loaders/MDDLoader.js';
const text = document.getElementById('mdd').textContent;
let bytes;
if (typeof Uint8Array.fromBase64 === 'function') bytes = Uint8Array.fromBase64(text);
else { const b = atob(text); bytes = new Uint8Array(b.length); for (let i = 0; i < b.length; i++) bytes[i] = b.charCodeAt(i); }
const { morphTargets } = new MDDLoader().parse(bytes.buffer);
const geometry = new THREE.BufferGeometry();
geometry.setAttribute('position', morphTargets[0]);
geometry.computeBoundingSphere();
const renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
renderer.setSize(innerWidth, innerHeight);
document.body.append(renderer.domElement);
const scene = new THREE.Scene();
scene.add(new THREE.Points(geometry, new THREE.PointsMaterial({ size: 2, sizeAttenuation: false })));
const { center, radius } = geometry.boundingSphere;
const camera = new THREE.PerspectiveCamera(35, innerWidth / innerHeight, radius / 100, radius * 100);
camera.position.set(center.x, center.y, center.z + radius * 3.5);
renderer.render(scene, camera);
requestAnimationFrame(() => performance.mark('torvi-first-frame'));
`;

async function minimalPage(mddPath, out) {
  const result = await build({
    stdin: { contents: minimalCode, resolveDir: here, loader: 'js' },
    bundle: true, minify: true, format: 'iife', write: false, logLevel: 'warning',
  });
  const code = result.outputFiles[0].text;
  const mdd = readFileSync(mddPath).toString('base64');
  writeFileSync(out, `<!DOCTYPE html><html><head><meta charset="utf-8"><style>body{margin:0}</style></head><body>` +
    `<script type="application/octet-stream" id="mdd">${mdd}</script><script>\n${code}\n</script></body></html>\n`);
}

async function firstFrame(browser, file) {
  const { page } = await open(browser, file, { waitFor: "performance.getEntriesByName('torvi-first-frame').length > 0" });
  const ms = await page.evaluate(() => performance.getEntriesByName('torvi-first-frame')[0].startTime);
  await page.close();
  return ms;
}

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mb = (bytes) => (bytes / 1048576).toFixed(1);

const [preview, mdd, ...rest] = process.argv.slice(2);
const minimal = join(dirname(preview), 'minimal.html');
await minimalPage(mdd, minimal);
const browser = await launch();
try {
  const repetitions = 5, times = { preview: [], minimal: [] };
  await firstFrame(browser, minimal);  // warms the browser's caches of its own code
  for (let r = 0; r < repetitions; r++) {
    times.minimal.push(await firstFrame(browser, minimal));
    times.preview.push(await firstFrame(browser, preview));
  }
  const p = median(times.preview), m = median(times.minimal);
  console.log(`page sizes: preview ${mb(statSync(preview).size)} MB, minimal ${mb(statSync(minimal).size)} MB`);
  console.log(`time to the first frame (median of ${repetitions}): preview ${p.toFixed(0)} ms, minimal MDDLoader page ${m.toFixed(0)} ms`);
  for (let i = 0; i + 1 < rest.length; i += 2) {
    const label = rest[i], page = rest[i + 1];
    const ms = await firstFrame(browser, page);
    const { page: tab } = await open(browser, page, { waitFor: 'window.torviPreview && window.torviPreview.ready' });
    const [read, ready] = await tab.evaluate(() => [
      performance.getEntriesByType('navigation')[0].domContentLoadedEventStart,
      performance.getEntriesByName('torvi-ready')[0].startTime,
    ]);
    await tab.close();
    console.log(`${label}: page ${mb(statSync(page).size)} MB, first frame ${ms.toFixed(0)} ms, the whole page read after ${read.toFixed(0)} ms and ready (controls and all) after ${ready.toFixed(0)} ms`);
  }
  console.log('\nsummary (ratio, goal)');
  console.log(`  preview / minimal page, time to the first frame, 65,536 points x 60 frames: ${(p / m).toFixed(2)}x (goal: at most 1.5x)`);
} finally {
  await browser.close();
}
