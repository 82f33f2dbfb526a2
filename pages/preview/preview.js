// The preview page: plays a run of torvi-run in 3-D. The targets' frames are the MDD point caches
// of the run, read with three.js's own MDDLoader; polygons come from the object files. The
// targets' data stands before this script in the page and the rest after it, so the first frame
// is drawn while the browser still reads the controls' frames.
import * as THREE from 'three';
import { MDDLoader } from 'three/addons/loaders/MDDLoader.js';
import { readBytes, readJson, readPolygons } from '../common/data.js';
import { checkbox, el, swatch } from '../common/dom.js';
import { Viewer, nextFrame, palette, polygonIndices, seamColour, targetColour } from '../common/viewer.js';

const data = readJson('torvi-data');
const loader = new MDDLoader();

function formatTime(seconds) {
  return `${seconds.toFixed(3)} s`;
}

// One object of the run: its frames (one Float32Array of world positions per kept frame), drawn
// as a shaded mesh (targets), a coloured wireframe (controls) or points.
class Shown {
  constructor(record, colour) {
    this.record = record;
    this.name = record.name;
    this.colour = new THREE.Color(colour);
    const mdd = loader.parse(readBytes(record.mdd));
    this.frames = mdd.morphTargets.map((attribute) => attribute.array);
    this.times = Array.from(mdd.clip.tracks[0].times);
    const count = record.points;
    this.geometry = new THREE.BufferGeometry();
    this.position = new THREE.BufferAttribute(new Float32Array(count * 3), 3);
    this.position.setUsage(THREE.DynamicDrawUsage);
    this.geometry.setAttribute('position', this.position);
    const polygons = record.polygons ? readPolygons(record.polygons) : new Uint32Array(0);
    const { faces, edges } = polygonIndices(polygons, count);
    this.group = new THREE.Group();
    this.shaded = null;
    if (faces.length && record.role === 'target') {
      this.geometry.setIndex(new THREE.BufferAttribute(faces, 1));
      this.material = new THREE.MeshStandardMaterial({
        color: this.colour, roughness: 0.55, metalness: 0.05, side: THREE.DoubleSide,
        polygonOffset: true, polygonOffsetFactor: 1, polygonOffsetUnits: 1,
      });
      this.shaded = new THREE.Mesh(this.geometry, this.material);
      this.group.add(this.shaded);
    } else if (faces.length) {
      this.geometry.setIndex(new THREE.BufferAttribute(faces, 1));
      // Seen through the skin, which covers a control wherever it binds (and more where it bulges).
      this.material = new THREE.MeshBasicMaterial({ color: this.colour, wireframe: true, transparent: true, opacity: 0.7, depthTest: false });
      const wire = new THREE.Mesh(this.geometry, this.material);
      wire.renderOrder = 1;
      this.group.add(wire);
    } else {
      this.material = new THREE.PointsMaterial({
        color: this.colour, size: count > 100000 ? 1.5 : 3, sizeAttenuation: false, depthTest: record.role === 'target',
      });
      this.group.add(new THREE.Points(this.geometry, this.material));
    }
    if (edges.length) {
      const lines = new THREE.BufferGeometry();
      lines.setAttribute('position', this.position);
      lines.setIndex(new THREE.BufferAttribute(edges, 1));
      this.group.add(new THREE.LineSegments(lines, new THREE.LineBasicMaterial({ color: this.colour })));
    }
    this.current = -1;
  }

  // Puts frame i into the geometry (normals too, for a shaded mesh).
  show(i) {
    if (this.current === i) return;
    this.current = i;
    this.position.array.set(this.frames[i]);
    this.position.needsUpdate = true;
    if (this.shaded) this.geometry.computeVertexNormals();
    this.geometry.computeBoundingSphere();
  }

  bounds() {
    const box = new THREE.Box3();
    const point = new THREE.Vector3();
    for (const frame of this.frames) {
      // Every point of the first and last frame, and a sample of the others, is enough to frame.
      const stride = frame === this.frames[0] || frame === this.frames[this.frames.length - 1] ? 1 : 7;
      for (let k = 0; k < frame.length; k += 3 * stride) box.expandByPoint(point.set(frame[k], frame[k + 1], frame[k + 2]));
    }
    return box;
  }
}

// ---- the page's frame --------------------------------------------------------------------------

document.title = `${data.scene} · ${data.project} preview`;
const view = el('div', { class: 'view' });
const side = el('aside', { class: 'side' });
const bar = el('div', { class: 'bar' });
const playButton = el('button', { class: 'play', type: 'button', title: 'Play / pause (space)' }, 'Play');
const scrubber = el('input', { type: 'range', min: '0', max: String(data.frames.length - 1), value: '0', step: '1', class: 'scrubber' });
const frameLabel = el('span', { class: 'frame' });
const timeLabel = el('span', { class: 'time' });
bar.append(
  el('button', { class: 'step', type: 'button', title: 'Previous frame (←)', onclick: () => step(-1) }, '◀'),
  playButton,
  el('button', { class: 'step', type: 'button', title: 'Next frame (→)', onclick: () => step(1) }, '▶'),
  scrubber, frameLabel, timeLabel);
const header = el('header', { class: 'title' },
  el('div', { class: 'brand' }, data.project, el('span', { class: 'kind' }, 'preview')),
  el('h1', {}, data.scene),
  el('div', { class: 'facts' },
    `${data.frames.length} frame${data.frames.length === 1 ? '' : 's'} at ${data.fps} fps · frames ${data.frames[0]}–${data.frames[data.frames.length - 1]}`));
if (data.thinned) header.append(el('div', { class: 'note' }, data.thinned));
document.body.append(el('main', { class: 'layout' }, el('div', { class: 'stage' }, view, header, bar), side));

const seams = [];
let seamsOn = true, wireframe = false;
let playing = false, playStart = 0, playFrom = 0;
const viewer = new Viewer(view);
const shown = [];
const hasTarget = data.objects.some((record) => record.role === 'target');
// The controls take the palette in their order, as in the bind report, and the morph objects after.
const coloured = [...data.objects.filter((record) => record.role === 'control'), ...data.objects.filter((record) => record.role === 'morph')];
function add(record) {
  const colour = record.role === 'target' ? targetColour : palette[coloured.indexOf(record) % palette.length];
  const object = new Shown(record, colour);
  // The controls are off until asked for, unless there is no target to show.
  object.group.visible = record.role === 'target' || !hasTarget;
  shown.push(object);
  viewer.scene.add(object.group);
  return object;
}
for (const record of data.objects) if (record.role === 'target') add(record);

let index = 0;
viewer.onBeforeDraw = () => {
  for (const object of shown) if (object.group.visible) object.show(index);
  for (const seam of seams) seam.points.visible = seamsOn && seam.target.group.visible;
};
const box = new THREE.Box3();
for (const object of shown) box.union(object.bounds());
viewer.frame(box);
updateLabels();
viewer.draw();
requestAnimationFrame(() => performance.mark('torvi-first-frame'));

// ---- the rest, once the page is read -----------------------------------------------------------

function updateLabels() {
  const frame = data.frames[index];
  frameLabel.textContent = `frame ${frame}`;
  timeLabel.textContent = formatTime(frame / data.fps);
  scrubber.value = String(index);
}

function setIndex(i) {
  index = Math.max(0, Math.min(data.frames.length - 1, i));
  updateLabels();
  viewer.draw();
}

function step(delta) {
  pause();
  const count = data.frames.length;
  setIndex((index + delta + count) % count);
}

function tick(now) {
  if (!playing) return;
  // Scene time runs at the scene's rate; the frame shown is the last kept one not after it.
  const first = data.frames[0], last = data.frames[data.frames.length - 1];
  const span = last - first + (data.step || 1);
  const frame = first + ((playFrom + ((now - playStart) / 1000) * data.fps) % span);
  let i = index;
  while (i + 1 < data.frames.length && data.frames[i + 1] <= frame) i++;
  while (i > 0 && data.frames[i] > frame) i--;
  if (i !== index) setIndex(i);
  requestAnimationFrame(tick);
}

function play() {
  if (playing || data.frames.length < 2) return;
  playing = true;
  playButton.textContent = 'Pause';
  playStart = performance.now();
  playFrom = data.frames[index] - data.frames[0];
  requestAnimationFrame(tick);
}

function pause() {
  playing = false;
  playButton.textContent = 'Play';
}

// The targets play, scrub and step from their first frame on, while the rest is still read.
playButton.addEventListener('click', () => (playing ? pause() : play()));
scrubber.addEventListener('input', () => { pause(); setIndex(Number(scrubber.value)); });
window.addEventListener('keydown', (event) => {
  if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
    event.preventDefault();
    step(event.key === 'ArrowLeft' ? -1 : 1);
  } else if (event.key === ' ' || event.code === 'Space') {
    event.preventDefault();
    if (playing) pause(); else play();
  }
});

function finish() {
  const run = readJson('torvi-run');
  for (const record of data.objects) if (record.role !== 'target') add(record);
  if (!hasTarget) {
    const all = new THREE.Box3();
    for (const object of shown) all.union(object.bounds());
    viewer.frame(all);
  }

  // Seam points: per target, the points more than one bound control drives, drawn over it.
  let seamCount = 0;
  for (const entry of run.seams) {
    const target = shown.find((object) => object.record === data.objects[entry.object]);
    if (!target || !entry.points.length) continue;
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute('position', target.position);
    geometry.setIndex(entry.points);
    const points = new THREE.Points(geometry, new THREE.PointsMaterial({ color: seamColour, size: 6, sizeAttenuation: false, depthTest: false }));
    points.renderOrder = 1;
    seams.push({ points, target });
    viewer.scene.add(points);
    seamCount += entry.points.length;
  }

  // Side panel: legend with toggles, view options, the run's messages.
  const legend = el('section', { class: 'legend' }, el('h2', {}, 'Objects'));
  for (const object of shown) {
    const record = object.record;
    legend.append(el('div', { class: 'row' },
      checkbox(record.name, object.group.visible, (on) => { object.group.visible = on; viewer.draw(); }, swatch(object.colour)),
      el('span', { class: 'role' }, `${record.role}${record.file ? ' · ' + record.file : ''} · ${record.points.toLocaleString('en')} points`)));
  }
  if (seams.length) {
    legend.append(el('div', { class: 'row' },
      checkbox('seam points', seamsOn, (on) => { seamsOn = on; viewer.draw(); }, swatch(seamColour)),
      el('span', { class: 'role' }, `${seamCount.toLocaleString('en')} target points driven by more than one control`)));
  }
  const options = el('section', { class: 'options' }, el('h2', {}, 'View'),
    checkbox('wireframe', wireframe, (on) => {
      wireframe = on;
      for (const object of shown) if (object.shaded) object.material.wireframe = on;
      viewer.draw();
    }),
    el('p', { class: 'hint' }, 'Drag to turn, scroll to zoom, right-drag to pan. ← → step, space plays.'));
  const messages = el('section', { class: 'messages' }, el('h2', {}, `Messages (${run.messages.length})`));
  if (!run.messages.length) messages.append(el('p', { class: 'hint' }, 'The run showed no messages.'));
  const list = el('ol', {});
  for (const message of run.messages) {
    list.append(el('li', { class: `message ${message.kind}` },
      el('span', { class: 'when' }, message.frame === null ? 'load' : `frame ${message.frame}`),
      el('span', { class: 'kind' }, message.kind),
      el('span', { class: 'text' }, message.line1 + (message.line2 ? ` — ${message.line2}` : ''))));
  }
  messages.append(list);
  // What the run found wrong with the rig (torvi-check's findings), if anything.
  const found = el('section', { class: 'messages findings' }, el('h2', {}, `Findings (${run.findings.length})`));
  if (!run.findings.length) found.append(el('p', { class: 'hint' }, 'The run found nothing wrong with the rig.'));
  const foundList = el('ol', {});
  for (const finding of run.findings) {
    foundList.append(el('li', { class: 'message warning' },
      el('span', { class: 'text' }, finding.message),
      ...finding.hints.map((hint) => el('div', { class: 'hint' }, hint))));
  }
  found.append(foundList);
  side.append(legend, options, found, messages);

  viewer.draw();

  performance.mark('torvi-ready');
  window.torviPreview = Object.freeze({
    ready: true,
    frames: data.frames.slice(),
    objects: shown.map((object) => object.name),
    setFrame(i) {
      pause();
      if (!Number.isInteger(i) || i < 0 || i >= data.frames.length)
        return Promise.reject(new RangeError(`no frame index ${i}: the page has ${data.frames.length} frames`));
      setIndex(i);
      return nextFrame();
    },
    positions(name) {
      const object = shown.find((candidate) => candidate.name === name);
      if (!object) return undefined;
      object.show(index);
      return object.position.array.slice();
    },
  });
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', finish, { once: true });
else finish();
