// The bind report: what torvi-check found, in 3-D. The target stands in grey; each control's
// matched points are in its colour; every unmatched control point is red, with a line to its
// nearest target point; the points several control points reach (a seam) are yellow, and the
// morph points that differ from their control's are violet. The records are torvi-check's own
// (--json), with every point listed.
import * as THREE from 'three';
import { readBytes, readJson, readPolygons } from '../common/data.js';
import { checkbox, el, swatch } from '../common/dom.js';
import { Viewer, palette, polygonIndices, seamColour, strayColour, targetColour } from '../common/viewer.js';

const morphColour = '#b98cff';
const data = readJson('torvi-data');

document.title = `${data.title} · ${data.project} bind report`;
const view = el('div', { class: 'view' });
const side = el('aside', { class: 'side' });
const header = el('header', { class: 'title' },
  el('div', { class: 'brand' }, data.project, el('span', { class: 'kind' }, 'bind report')),
  el('h1', {}, data.title),
  el('div', { class: `verdict ${data.summary.ok ? 'good' : 'bad'}` },
    data.summary.summary || (data.summary.ok ? 'the control binds in full' : 'the control would not bind in full')));
document.body.append(el('main', { class: 'layout' }, el('div', { class: 'stage' }, view, header), side));
const viewer = new Viewer(view);

// Each object's rest points, as the plug-in reads them from its file.
const objects = data.objects.map((record) => {
  const positions = record.points ? new Float32Array(readBytes([record.positions])) : new Float32Array(0);
  return { record, positions };
});

function pointsObject(positions, colour, size, onTop = false) {
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
  // Drawn after the see-through target (so in its pass, and later in it), in their own colours.
  const material = new THREE.PointsMaterial({ color: colour, size, sizeAttenuation: false, depthTest: !onTop, transparent: true });
  const points = new THREE.Points(geometry, material);
  points.renderOrder = onTop ? 2 : 1;
  return points;
}

function pick(positions, indices) {
  const out = new Float32Array(indices.length * 3);
  indices.forEach((k, i) => out.set(positions.subarray(3 * k, 3 * k + 3), 3 * i));
  return out;
}

const box = new THREE.Box3();
const point = new THREE.Vector3();
for (const object of objects)
  for (let k = 0; k < object.positions.length; k += 3) box.expandByPoint(point.fromArray(object.positions, k));

// The targets, grey and see-through, so that the points inside show.
const targetGroups = new Map();
for (const object of objects) {
  if (object.record.role !== 'target' || !object.record.points) continue;
  const group = new THREE.Group();
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(object.positions, 3));
  const polygons = object.record.polygons ? readPolygons(object.record.polygons) : new Uint32Array(0);
  const { faces } = polygonIndices(polygons, object.record.points);
  if (faces.length) {
    geometry.setIndex(new THREE.BufferAttribute(faces, 1));
    geometry.computeVertexNormals();
    group.add(new THREE.Mesh(geometry, new THREE.MeshStandardMaterial({
      color: targetColour, roughness: 0.7, transparent: true, opacity: 0.35, depthWrite: false, side: THREE.DoubleSide,
    })));
  }
  group.add(pointsObject(object.positions, targetColour, 2));
  targetGroups.set(object, group);
  viewer.scene.add(group);
}

// Per control: its matched points, its strays with their lines, its shared and morph points.
const seamKeys = new Map();  // target index -> position key -> controls that reach it
const rows = [];
data.controls.forEach((control, c) => {
  const colour = palette[c % palette.length];
  const own = objects[control.controlObject];
  const group = new THREE.Group();
  const stray = new Set(control.unmatched.map((u) => u.control));
  const matched = [];
  for (let k = 0; k < own.record.points; k++) if (!stray.has(k)) matched.push(k);
  if (control.targetObject === null && own.record.points) {
    // No target to match against: its points in its colour, faded.
    const all = pointsObject(own.positions, colour, 3);
    all.material.transparent = true;
    all.material.opacity = 0.5;
    group.add(all);
  } else if (matched.length) {
    group.add(pointsObject(pick(own.positions, matched), colour, 4));
    const keys = seamKeys.get(control.targetObject) || new Map();
    seamKeys.set(control.targetObject, keys);
    for (const k of matched) {
      const key = own.positions.subarray(3 * k, 3 * k + 3).join(',');
      const reached = keys.get(key) || new Set();
      reached.add(c);
      keys.set(key, reached);
    }
  }
  if (control.unmatched.length) {
    const strays = new Float32Array(control.unmatched.length * 3);
    const lines = new Float32Array(control.unmatched.length * 6);
    control.unmatched.forEach((u, i) => {
      strays.set(u.position, 3 * i);
      lines.set(u.position, 6 * i);
      lines.set(u.nearest ? u.nearest.position : u.position, 6 * i + 3);
    });
    group.add(pointsObject(strays, strayColour, 9, true));
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute('position', new THREE.BufferAttribute(lines, 3));
    const segments = new THREE.LineSegments(geometry, new THREE.LineBasicMaterial({ color: strayColour, depthTest: false, transparent: true }));
    segments.renderOrder = 2;
    group.add(segments);
  }
  if (control.targetObject !== null && control.shared.length) {
    const target = objects[control.targetObject];
    group.add(pointsObject(pick(target.positions, control.shared.map((s) => s.target)), seamColour, 6, true));
  }
  let morphMoved = 0;
  if (control.morphObject !== null) {
    const morph = objects[control.morphObject];
    const moved = [];
    const n = Math.min(morph.record.points, own.record.points);
    for (let k = 0; k < n; k++) {
      const a = 3 * k;
      if (morph.positions[a] !== own.positions[a] || morph.positions[a + 1] !== own.positions[a + 1] || morph.positions[a + 2] !== own.positions[a + 2])
        moved.push(k);
    }
    morphMoved = moved.length;
    if (moved.length) group.add(pointsObject(pick(morph.positions, moved), morphColour, 3));
  }
  viewer.scene.add(group);
  rows.push({ control, colour, group, morphMoved });
});

// Seams between controls: target points that the matched points of more than one reach.
let seamCount = 0;
for (const [targetIndex, keys] of seamKeys) {
  const seam = [];
  for (const [key, reached] of keys) if (reached.size > 1) seam.push(...key.split(',').map(Number));
  if (!seam.length) continue;
  seamCount += seam.length / 3;
  const points = pointsObject(new Float32Array(seam), seamColour, 6, true);
  viewer.scene.add(points);
  rows.seams = rows.seams || [];
  rows.seams.push(points);
}

const highlight = pointsObject(new Float32Array(3), '#ffffff', 14, true);
highlight.visible = false;
viewer.scene.add(highlight);

// ---- the side panel ----------------------------------------------------------------------------

const table = el('table', { class: 'controls' },
  el('thead', {}, el('tr', {}, el('th', {}, ''), el('th', {}, 'control'), el('th', {}, 'target'),
    el('th', { class: 'number' }, 'matched'), el('th', { class: 'number' }, 'unmatched'), el('th', { class: 'number' }, 'shared'))));
const body = el('tbody');
for (const row of rows) {
  const { control } = row;
  const toggle = el('input', { type: 'checkbox', title: 'Show or hide this control' });
  toggle.checked = true;
  toggle.addEventListener('change', () => { row.group.visible = toggle.checked; viewer.draw(); });
  body.append(
    el('tr', { class: control.ok ? 'good' : 'bad' },
      el('td', {}, el('label', { class: 'toggle' }, toggle, swatch(row.colour))),
      el('td', { class: 'name' }, control.control),
      el('td', { class: 'name' }, control.target || '—'),
      el('td', { class: 'number' }, control.matched === null ? '—' : `${control.matched} of ${control.points}`),
      el('td', { class: 'number' }, String(control.unmatched.length)),
      el('td', { class: 'number' }, String(control.shared.length))),
    el('tr', { class: 'reasons' },
      el('td', {}), el('td', { colspan: '5' },
        control.reasons.length ? control.reasons.join('; ') : (control.binds ? 'binds in full' : ''),
        row.morphMoved ? el('span', { class: 'morph' }, ` · morph: ${row.morphMoved} points differ from the control's`) : null)));
}
table.append(body);

const legend = el('section', { class: 'legend' }, el('h2', {}, 'Legend'),
  el('div', { class: 'key' }, swatch(targetColour), 'target, at rest'),
  el('div', { class: 'key' }, swatch(palette[0]), 'a control\'s matched points, in its colour'),
  el('div', { class: 'key' }, swatch(strayColour), 'unmatched control point, with a line to its nearest target point'),
  el('div', { class: 'key' }, swatch(seamColour), `shared (seam) target points${seamCount ? ` · ${seamCount} between controls` : ''}`),
  el('div', { class: 'key' }, swatch(morphColour), 'morph points that differ from the control\'s'));

const strays = el('section', { class: 'strays' }, el('h2', {}, 'Unmatched points'));
let anyStray = false;
for (const row of rows) {
  if (!row.control.unmatched.length) continue;
  anyStray = true;
  const list = el('ol', {});
  for (const u of row.control.unmatched) {
    const where = u.position.map((v) => +v.toPrecision(6)).join(', ');
    const item = el('li', { class: 'stray' },
      el('span', { class: 'name' }, `control point ${u.control}`), ` (${where}) `,
      u.nearest ? `→ target point ${u.nearest.target} at ${+u.nearest.distance.toPrecision(6)}` : '→ no target point');
    item.addEventListener('mouseenter', () => {
      highlight.geometry.attributes.position.array.set(u.position);
      highlight.geometry.attributes.position.needsUpdate = true;
      highlight.visible = true;
      viewer.draw();
    });
    item.addEventListener('mouseleave', () => { highlight.visible = false; viewer.draw(); });
    list.append(item);
  }
  strays.append(el('h3', {}, row.control.control), list);
}
if (!anyStray) strays.append(el('p', { class: 'hint' }, 'Every control point has an equal target point.'));

const options = el('section', { class: 'options' }, el('h2', {}, 'View'),
  checkbox('target', true, (on) => { for (const group of targetGroups.values()) group.visible = on; viewer.draw(); }),
  el('p', { class: 'hint' }, 'Drag to turn, scroll to zoom, right-drag to pan. Hover an unmatched point in the list to find it.'));
side.append(el('section', {}, el('h2', {}, 'Controls'), table), legend, options, strays);

viewer.frame(box);
viewer.draw();

window.torviBindReport = Object.freeze({
  ready: true,
  controls: data.controls.map((control) => ({
    control: control.control, target: control.target, points: control.points, matched: control.matched,
    unmatched: control.unmatched, shared: control.shared,
  })),
});
