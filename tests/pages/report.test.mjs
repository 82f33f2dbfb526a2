// torvi-check's bind report, opened by file:// in chromium as a user opens it.
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { launch, open } from './browser.mjs';
import { armWithTarget, drawn, makeArm, run, scratch, screenshot, tools, writeObject } from './support.mjs';

const ready = 'window.torviBindReport && window.torviBindReport.ready === true';
let browser, work;

before(async () => {
  work = scratch();
  makeArm(work.dir);
  browser = await launch();
});
after(async () => {
  await browser?.close();
  work?.remove();
});

const red = [255, 42, 42];
const f32 = (v) => Math.fround(v);

test('a control with a few points moved off the skin: exactly those, with their nearest target points, in red', async () => {
  // The skin: a 6 x 6 grid of quads; the control: its left half, three of its points moved.
  const skin = [], quads = [];
  for (let j = 0; j < 6; j++) for (let i = 0; i < 6; i++) skin.push([i, j, 0]);
  for (let j = 0; j < 5; j++) for (let i = 0; i < 5; i++) quads.push([6 * j + i, 6 * j + i + 1, 6 * j + i + 7, 6 * j + i + 6]);
  const control = skin.filter(([x]) => x <= 2).map((p) => p.slice());
  const moved = { 4: [0, 0, 0.25], 9: [0.001, 0, 0], 13: [-0.4, 0.3, 0] };
  for (const [k, d] of Object.entries(moved)) control[k] = control[k].map((v, c) => v + d[c]);
  writeObject(work.path('grid.lwo'), skin, quads);
  writeObject(work.path('half.lwo'), control);
  writeObject(work.path('whole-half.lwo'), skin.filter(([x]) => x <= 2));

  const checked = run(tools.check(), ['--html', work.path('half.html'), work.path('grid.lwo'), work.path('half.lwo')]);
  assert.equal(checked.status, 1, checked.err);  // unchanged by --html
  const json = JSON.parse(run(tools.check(), ['--json', '--list', '1000', work.path('grid.lwo'), work.path('half.lwo')]).out);

  const opened = await open(browser, work.path('half.html'), { waitFor: ready });
  const report = await opened.page.evaluate(() => torviBindReport);
  assert.equal(report.controls.length, 1);
  const [entry] = report.controls;
  assert.equal(entry.points, 18);
  assert.equal(entry.matched, 15);
  assert.deepEqual(entry.unmatched.map((u) => u.control), [4, 9, 13]);
  for (const u of entry.unmatched) {
    const p = control[u.control].map(f32);
    assert.deepEqual(u.position, p);
    // The nearest target point, found the slow way.
    let best = -1, distance = Infinity;
    skin.forEach((q, t) => {
      const d = Math.hypot(...q.map((v, c) => f32(v) - p[c]));
      if (d < distance) [best, distance] = [t, d];
    });
    assert.equal(u.nearest.target, best, `control point ${u.control}`);
    assert.deepEqual(u.nearest.position, skin[best]);
    assert.ok(Math.abs(u.nearest.distance - distance) < 1e-9);
  }
  assert.deepEqual(entry.unmatched, json.unmatched.first);  // the records of --json
  assert.equal(entry.matched, json.matched);
  assert.ok((await drawn(opened.page, red)).near > 20, 'the strays are drawn in red');
  const text = await opened.page.evaluate(() => document.body.innerText);
  assert.match(text, /control point 13 \(0\.6, 4\.3, 0\) → target point 25 at 0\.5/);
  assert.deepEqual(opened.requests, [opened.url]);
  assert.deepEqual(opened.errors, []);
  await opened.page.close();

  // The same control unmoved binds, and nothing is red.
  const whole = run(tools.check(), ['--html', work.path('whole.html'), work.path('grid.lwo'), work.path('whole-half.lwo')]);
  assert.equal(whole.status, 0, whole.err);
  const clean = await open(browser, work.path('whole.html'), { waitFor: ready });
  assert.deepEqual(await clean.page.evaluate(() => torviBindReport.controls[0].unmatched), []);
  assert.equal((await drawn(clean.page, red)).near, 0);
  await clean.page.close();
});

test('a scene report lists every control, in the scene order, with the records of --json', async () => {
  for (const [name, status] of [['arm.json', 0], ['arm.lws', 0]]) {
    const page = work.path(`${name}.html`);
    const checked = run(tools.check(), ['--html', page, work.path(name)]);
    assert.equal(checked.status, status, checked.err);
    const json = JSON.parse(run(tools.check(), ['--json', work.path(name)]).out);
    const opened = await open(browser, page, { waitFor: ready });
    const report = await opened.page.evaluate(() => torviBindReport);
    assert.deepEqual(report.controls.map((c) => c.control), json.controls.map((c) => c.object));
    assert.deepEqual(report.controls.map((c) => c.control), ['Upper', 'Lower']);
    for (const [i, c] of report.controls.entries()) {
      assert.equal(c.target, json.controls[i].target.name);
      assert.equal(c.matched, json.controls[i].check.matched);
      assert.deepEqual(c.unmatched, json.controls[i].check.unmatched.first);
    }
    assert.match(await opened.page.evaluate(() => document.body.innerText), /between controls/);
    if (name === 'arm.json') await screenshot(opened.page, 'bind-report.png');
    assert.deepEqual(opened.requests, [opened.url]);
    assert.deepEqual(opened.errors, []);
    await opened.page.close();
  }
  // A scene whose control names no object: still listed; the exit status is the check's.
  const late = armWithTarget(work.dir, 'Skin', (s) => {
    s.objects[1].plugins[0].lines[0] = 'Skn';
    return s;
  });
  const checked = run(tools.check(), ['--html', work.path('late.html'), late]);
  assert.equal(checked.status, 1);
  const opened = await open(browser, work.path('late.html'), { waitFor: ready });
  const report = await opened.page.evaluate(() => torviBindReport);
  assert.deepEqual(report.controls.map((c) => [c.control, c.target]), [['Upper', 'Skn'], ['Lower', 'Skin']]);
  assert.match(await opened.page.evaluate(() => document.body.innerText), /no object of the scene; did you mean "Skin"\?/);
  await opened.page.close();
});

test('a hostile object name runs nothing in the bind report', async () => {
  const name = '</script><img src=x onerror=alert(1)>';
  const scene = armWithTarget(work.dir, name);
  const checked = run(tools.check(), ['--html', work.path('hostile.html'), scene]);
  assert.equal(checked.status, 0, checked.err);
  const opened = await open(browser, work.path('hostile.html'), { waitFor: ready });
  const seen = await opened.page.evaluate(() => ({
    targets: torviBindReport.controls.map((c) => c.target), text: document.body.innerText, images: document.images.length,
  }));
  assert.deepEqual(seen.targets, [name, name]);
  assert.ok(seen.text.includes(name));
  assert.equal(seen.images, 0);
  assert.deepEqual(opened.dialogs, []);
  assert.deepEqual(opened.errors, []);
  await opened.page.close();
});

test('a report that cannot be written: exit 2, one line, nothing left', () => {
  const before = readdirSync(work.dir).sort();
  for (const args of [
    ['--html', work.path('arm.json/report.html'), work.path('arm.json')],
    ['--html', work.path('arm.lws/report.html'), work.path('Skin.lwo'), work.path('Lower.lwo')],
  ]) {
    const refused = run(tools.check(), args);
    assert.equal(refused.status, 2);
    assert.match(refused.err, /^torvi-check: [^\n]*\n$/);
    assert.equal(refused.out, '');
  }
  const missing = run(tools.check(), ['--html', work.path('missing.html'), work.path('no-such.json')]);
  assert.equal(missing.status, 2);
  assert.ok(!existsSync(work.path('missing.html')));
  assert.deepEqual(readdirSync(work.dir).sort(), before);
});
