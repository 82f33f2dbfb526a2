// The 3-D view both pages share: a WebGL canvas filling its container, an orbit camera framed on
// a box, soft lights, and drawing on demand (after a change, not in a loop).
import * as THREE from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';

export const palette = ['#e8833a', '#3a8fe8', '#3fbf7f', '#b05fe0', '#e0c33a', '#3ac9c9', '#e05f9a', '#8fa63a'];
export const targetColour = '#c9ccd3';
export const seamColour = '#ffd23f';
export const strayColour = '#ff2a2a';

export class Viewer {
  constructor(container) {
    this.container = container;
    // preserveDrawingBuffer keeps the last frame readable (screenshots, tests reading pixels).
    this.renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
    this.renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
    this.renderer.setClearColor(0x1d2026);
    container.append(this.renderer.domElement);
    this.scene = new THREE.Scene();
    this.camera = new THREE.PerspectiveCamera(35, 1, 0.01, 1000);
    this.scene.add(new THREE.HemisphereLight(0xf2f4ff, 0x3a3330, 1.6));
    const key = new THREE.DirectionalLight(0xffffff, 2.2);
    key.position.set(1, 1.5, 2);
    this.camera.add(key);  // the key light follows the camera, so the side seen is lit
    this.scene.add(this.camera);
    this.controls = new OrbitControls(this.camera, this.renderer.domElement);
    this.controls.enableDamping = false;
    this.controls.addEventListener('change', () => this.requestDraw());
    this.pending = false;
    this.onBeforeDraw = null;
    new ResizeObserver(() => this.resize()).observe(container);
    this.resize();
  }

  resize() {
    const width = Math.max(1, this.container.clientWidth), height = Math.max(1, this.container.clientHeight);
    this.renderer.setSize(width, height, false);
    this.renderer.domElement.style.width = '100%';
    this.renderer.domElement.style.height = '100%';
    this.camera.aspect = width / height;
    this.camera.updateProjectionMatrix();
    this.draw();
  }

  // Looks at the box from the front, a little from above and the side, with all of it in view.
  frame(box) {
    if (box.isEmpty()) box = new THREE.Box3(new THREE.Vector3(-1, -1, -1), new THREE.Vector3(1, 1, 1));
    const centre = box.getCenter(new THREE.Vector3());
    const radius = Math.max(box.getSize(new THREE.Vector3()).length() / 2, 1e-6);
    const fov = THREE.MathUtils.degToRad(this.camera.fov);
    const distance = (radius / Math.sin(Math.min(fov, fov * this.camera.aspect) / 2)) * 1.05;
    const direction = new THREE.Vector3(0.55, 0.35, 1).normalize();
    this.camera.position.copy(centre).addScaledVector(direction, distance);
    this.camera.near = distance / 100;
    this.camera.far = distance * 10;
    this.camera.updateProjectionMatrix();
    this.controls.target.copy(centre);
    this.controls.update();
  }

  draw() {
    this.pending = false;
    if (this.onBeforeDraw) this.onBeforeDraw();
    this.renderer.render(this.scene, this.camera);
  }

  requestDraw() {
    if (this.pending) return;
    this.pending = true;
    requestAnimationFrame(() => this.draw());
  }
}

// The next animation frame, as a Promise: by then what was drawn has reached the screen.
export function nextFrame() {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

// Triangles (fans) of the polygons of three or more points, and the edges of two-point ones, from
// the polygon words of readPolygons() (none: an empty array).
export function polygonIndices(words, count) {
  let triangles = 0, lines = 0;
  const polygons = words.length ? words[0] : 0;
  for (let p = 0, at = 1; p < polygons; p++) {
    const n = words[at];
    if (n >= 3) triangles += n - 2;
    else if (n === 2) lines++;
    at += n + 1;
  }
  const Index = count > 65535 ? Uint32Array : Uint16Array;
  const faces = new Index(triangles * 3), edges = new Index(lines * 2);
  let f = 0, e = 0;
  for (let p = 0, at = 1; p < polygons; p++) {
    const n = words[at], first = at + 1;
    if (n >= 3) {
      for (let k = 1; k + 1 < n; k++) {
        faces[f++] = words[first];
        faces[f++] = words[first + k];
        faces[f++] = words[first + k + 1];
      }
    } else if (n === 2) {
      edges[e++] = words[first];
      edges[e++] = words[first + 1];
    }
    at += n + 1;
  }
  return { faces, edges };
}
