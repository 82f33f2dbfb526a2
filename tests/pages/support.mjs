// The tools, run as a user runs them, in scratch directories of the tests' own; the demo rig made
// afresh in each.
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

function setting(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (the tests run from ctest, which sets it)`);
  return value;
}
export const tools = {
  run: () => setting('TORVI_RUN'),
  check: () => setting('TORVI_CHECK'),
  makeArm: () => setting('TORVI_MAKE_ARM'),
  module: () => setting('TORVI_MODULE'),
  examples: () => setting('TORVI_EXAMPLES'),
};

// The suite keeps a screenshot of each page in TORVI_SCREENSHOTS (ctest sets it to the build's
// screenshots/), for the README.
export async function screenshot(page, name) {
  const dir = process.env.TORVI_SCREENSHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, name) });
}

export function scratch() {
  const dir = mkdtempSync(join(tmpdir(), 'torvi-pages-'));
  return { dir, path: (name) => join(dir, name), remove: () => rmSync(dir, { recursive: true, force: true }) };
}

export function run(program, args) {
  const result = spawnSync(program, args, { encoding: 'utf8', maxBuffer: 1 << 26 });
  if (result.error) throw result.error;
  return { status: result.status, out: result.stdout, err: result.stderr };
}

// The demo rig's object files and both its scenes in `dir`.
export function makeArm(dir) {
  const made = run(tools.makeArm(), [dir]);
  if (made.status !== 0) throw new Error(`torvi-make-arm failed: ${made.err}`);
  for (const name of ['arm.json', 'arm.lws']) copyFileSync(join(tools.examples(), 'arm', name), join(dir, name));
}

export function runScene(scene, args) {
  return run(tools.run(), [scene, '--module', tools.module(), '--no-progress', ...args]);
}

// The arm's JSON scene with its target renamed (and every reference to it).
export function armWithTarget(dir, name, edit = (scene) => scene) {
  const scene = JSON.parse(readFileSync(join(dir, 'arm.json'), 'utf8'));
  for (const object of scene.objects) {
    if (object.name === 'Skin') object.name = name;
    for (const plugin of object.plugins) {
      if (plugin.lines && plugin.lines[0] === 'Skin') plugin.lines[0] = name;
      if (plugin.panel && plugin.panel.target === 'Skin') plugin.panel.target = name;
    }
  }
  scene.order = scene.order.map((item) => (item === 'Skin' ? name : item));
  const path = join(dir, `renamed-${Math.random().toString(36).slice(2)}.json`);
  writeFileSync(path, JSON.stringify(edit(scene)));
  return path;
}

// An MDD file: big-endian frame count, point count, times, then each frame's points.
export function readMdd(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const frames = view.getInt32(0), points = view.getInt32(4);
  const times = [];
  for (let f = 0; f < frames; f++) times.push(view.getFloat32(8 + 4 * f));
  const positions = [];
  let at = 8 + 4 * frames;
  for (let f = 0; f < frames; f++) {
    const frame = new Float32Array(points * 3);
    for (let k = 0; k < points * 3; k++, at += 4) frame[k] = view.getFloat32(at);
    positions.push(frame);
  }
  return { frames, points, times, positions };
}

// The bytes of a base64 element of a page, read from the page's text as a program would.
export function embedded(html, id) {
  const open = `<script type="application/octet-stream" id="${id}">`;
  const start = html.indexOf(open);
  if (start < 0) return null;
  const end = html.indexOf('</script>', start);
  return Buffer.from(html.slice(start + open.length, end), 'base64');
}

// Counts the canvas's pixels that are not the background, and a digest of the picture; with a
// colour [r, g, b], also the pixels of about that colour (`near`).
export async function drawn(page, colour = null) {
  return page.evaluate((colour) => {
    const canvas = document.querySelector('canvas');
    const copy = document.createElement('canvas');
    copy.width = canvas.width;
    copy.height = canvas.height;
    const context = copy.getContext('2d');
    context.drawImage(canvas, 0, 0);
    const pixels = context.getImageData(0, 0, copy.width, copy.height).data;
    const [r, g, b] = [pixels[0], pixels[1], pixels[2]];
    let lit = 0, digest = 0, near = 0;
    for (let i = 0; i < pixels.length; i += 4) {
      if (Math.abs(pixels[i] - r) + Math.abs(pixels[i + 1] - g) + Math.abs(pixels[i + 2] - b) > 24) lit++;
      if (colour && Math.abs(pixels[i] - colour[0]) + Math.abs(pixels[i + 1] - colour[1]) + Math.abs(pixels[i + 2] - colour[2]) < 40) near++;
      digest = (digest * 31 + pixels[i] + 7 * pixels[i + 1] + 13 * pixels[i + 2]) >>> 0;
    }
    return { lit, digest, near, total: pixels.length / 4 };
  }, colour);
}

// A LWO2 object file of these points (and quads), as the host's modeller writes one.
export function writeObject(path, points, polygons = []) {
  const chunk = (id, body) => {
    const head = Buffer.alloc(8);
    head.write(id, 0, 'latin1');
    head.writeUInt32BE(body.length, 4);
    return Buffer.concat([head, body, Buffer.alloc(body.length % 2)]);
  };
  const pnts = Buffer.alloc(points.length * 12);
  points.forEach((p, k) => p.forEach((v, c) => pnts.writeFloatBE(v, 12 * k + 4 * c)));
  const parts = [Buffer.from('LWO2', 'latin1'), chunk('PNTS', pnts)];
  if (polygons.length) {
    const words = [];
    for (const polygon of polygons) words.push(polygon.length, ...polygon);
    const pols = Buffer.alloc(4 + words.length * 2);
    pols.write('FACE', 0, 'latin1');
    words.forEach((w, i) => pols.writeUInt16BE(w, 4 + 2 * i));
    parts.push(chunk('POLS', pols));
  }
  const body = Buffer.concat(parts);
  const form = Buffer.alloc(8);
  form.write('FORM', 0, 'latin1');
  form.writeUInt32BE(body.length, 4);
  writeFileSync(path, Buffer.concat([form, body]));
}

