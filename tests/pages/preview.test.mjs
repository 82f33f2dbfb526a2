// The preview page of torvi-run, opened by file:// in chromium as a user opens it.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { launch, open } from './browser.mjs';
import { armWithTarget, drawn, embedded, makeArm, readMdd, runScene, scratch, screenshot, writeObject } from './support.mjs';

const ready = 'window.torviPreview && window.torviPreview.ready === true';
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

describe('the preview of the arm', () => {
  let page, opened, mdd, html;
  before(async () => {
    const result = runScene(work.path('arm.lws'), ['--preview', work.path('arm.html'), '--mdd', work.path('mdd')]);
    assert.equal(result.status, 0, result.err);
    assert.equal(result.err, '');
    html = readFileSync(work.path('arm.html'), 'utf8');
    mdd = readFileSync(work.path('mdd/Skin.mdd'));
    opened = await open(browser, work.path('arm.html'), { waitFor: ready });
    page = opened.page;
  });

  test('embeds the very bytes --mdd writes', () => {
    assert.ok(embedded(html, 'torvi-mdd-0').equals(mdd));
  });

  test('lists the frames and the objects, targets first', async () => {
    const { frames, objects } = await page.evaluate(() => ({ frames: torviPreview.frames, objects: torviPreview.objects }));
    assert.deepEqual(frames, Array.from({ length: 31 }, (_, i) => i));
    assert.deepEqual(objects, ['Skin', 'Bulge', 'Upper', 'Lower']);
  });

  test('draws the MDD at the first, a middle and the last frame', async () => {
    const cache = readMdd(mdd);
    for (const i of [0, 15, 30]) {
      await page.evaluate((n) => torviPreview.setFrame(n), i);
      const shown = await page.evaluate(() => Array.from(torviPreview.positions('Skin')));
      assert.equal(shown.length, cache.points * 3);
      assert.deepEqual(shown, Array.from(cache.positions[i]), `frame ${i}`);
    }
  });

  test('draws something, and the first and last frames differ', async () => {
    await page.evaluate(() => torviPreview.setFrame(0));
    const first = await drawn(page);
    const firstPoints = await page.evaluate(() => Array.from(torviPreview.positions('Skin')));
    await page.evaluate(() => torviPreview.setFrame(30));
    const last = await drawn(page);
    const lastPoints = await page.evaluate(() => Array.from(torviPreview.positions('Skin')));
    assert.ok(first.lit > first.total / 100, `only ${first.lit} of ${first.total} pixels drawn`);
    assert.ok(last.lit > last.total / 100);
    assert.notEqual(first.digest, last.digest);
    assert.notDeepEqual(firstPoints, lastPoints);
  });

  test('the controls have their own motion, hidden until asked for', async () => {
    const boxes = await page.$$eval('.legend input[type=checkbox]', (inputs) => inputs.map((input) => input.checked));
    assert.deepEqual(boxes.slice(0, 4), [true, false, false, false]);
    await page.evaluate(() => torviPreview.setFrame(0));
    const lowerFirst = await page.evaluate(() => Array.from(torviPreview.positions('Lower')));
    const upperFirst = await page.evaluate(() => Array.from(torviPreview.positions('Upper')));
    await page.evaluate(() => torviPreview.setFrame(30));
    const lowerLast = await page.evaluate(() => Array.from(torviPreview.positions('Lower')));
    const upperLast = await page.evaluate(() => Array.from(torviPreview.positions('Upper')));
    assert.equal(lowerFirst.length, 144 * 3);
    assert.notDeepEqual(lowerFirst, lowerLast);  // the elbow bends
    assert.deepEqual(upperFirst, upperLast);     // the upper arm stays
    assert.equal(await page.evaluate(() => torviPreview.positions('No such object')), undefined);
  });

  test('marks the seam, and says what it shows', async () => {
    const text = await page.evaluate(() => document.body.innerText);
    assert.match(text, /arm\.lws/);
    assert.match(text, /Torvi/i);
    assert.match(text, /16 target points driven by more than one control/);
    assert.match(text, /Messages \(0\)/i);
    assert.match(text, /Findings \(0\)/i);
    assert.match(text, /frame 30/);
  });

  test('steps with the arrow keys and plays with space', async () => {
    await page.evaluate(() => torviPreview.setFrame(0));
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.$eval('.frame', (e) => e.textContent), 'frame 2');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.$eval('.frame', (e) => e.textContent), 'frame 1');
    assert.equal(await page.$eval('.time', (e) => e.textContent), '0.033 s');
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.querySelector('.frame').textContent !== 'frame 1', { timeout: 10000 });
    await page.keyboard.press('Space');
    assert.equal(await page.$eval('.play', (e) => e.textContent), 'Play');
    await assert.rejects(page.evaluate(() => torviPreview.setFrame(31)));
  });

  test('looks as the README shows it', async () => {
    await page.evaluate(() => torviPreview.setFrame(22));
    await page.click('.legend .row:nth-child(5) input');  // Lower, the bending segment
    await screenshot(page, 'preview.png');
    assert.deepEqual(opened.errors, []);
  });

  test('asks for nothing outside itself and reports no error', () => {
    assert.deepEqual(opened.requests, [opened.url]);
    assert.deepEqual(opened.errors, []);
  });
});

test('a hostile object name is shown as text and runs nothing', async () => {
  const names = ['</script><img src=x onerror=alert(1)>', '"</script><script>window.pwned=1</script>', '<!--'];
  for (const name of names) {
    const scene = armWithTarget(work.dir, name);
    const page = work.path('hostile.html');
    const result = runScene(scene, ['--preview', page]);
    assert.equal(result.status, 0, result.err);
    const opened = await open(browser, page, { waitFor: ready });
    const seen = await opened.page.evaluate(() => ({
      objects: torviPreview.objects, text: document.body.innerText, images: document.images.length,
      pwned: window.pwned, scripts: document.scripts.length,
    }));
    assert.equal(seen.objects[0], name);
    assert.ok(seen.text.includes(name), `the page shows ${name}`);
    assert.equal(seen.images, 0);
    assert.equal(seen.pwned, undefined);
    assert.deepEqual(opened.dialogs, []);
    assert.deepEqual(opened.errors, []);
    await opened.page.close();
  }
});

test('beyond its budget the page keeps evenly spaced frames with every point', async () => {
  // 40,000 target points (beyond the file's stand at the origin): 640 kB a frame in the page.
  const scene = armWithTarget(work.dir, 'Skin', (s) => {
    s.objects[0].pointCount = 40000;
    return s;
  });
  const result = runScene(scene, ['--preview', work.path('thin.html'), '--preview-budget', '5', '--mdd', work.path('thin')]);
  assert.equal(result.status, 0, result.err);
  // The first line says so (then come the findings: with more points than its file, the target
  // binds no control).
  assert.match(result.err, /^torvi-run: [^\n]*thin\.html: This page keeps (\d+) of 31 frames, evenly spaced, with all their points, to stay within --preview-budget 5 \(MB\)\.\n/);
  const kept = Number(/keeps (\d+) of/.exec(result.err)[1]);
  assert.ok(kept >= 2 && kept < 31, `${kept} frames kept`);
  const html = readFileSync(work.path('thin.html'));
  assert.ok(html.length <= 5 * 1048576, `${html.length} bytes`);
  const opened = await open(browser, work.path('thin.html'), { waitFor: ready });
  const frames = await opened.page.evaluate(() => torviPreview.frames);
  assert.equal(frames.length, kept);
  assert.equal(frames[0], 0);
  assert.equal(frames[kept - 1], 30);
  const full = readMdd(readFileSync(work.path('thin/Skin.mdd')));
  for (const i of [0, kept - 1]) {
    await opened.page.evaluate((n) => torviPreview.setFrame(n), i);
    const shown = await opened.page.evaluate(() => Array.from(torviPreview.positions('Skin')));
    assert.equal(shown.length, 40000 * 3);
    assert.deepEqual(shown, Array.from(full.positions[frames[i]]));
  }
  assert.match(await opened.page.evaluate(() => document.body.innerText), /keeps \d+ of 31 frames/);
  // What the run found (its controls bind nothing now) is on the page as on stderr.
  const found = await opened.page.$$eval('.findings li .text', (items) => items.map((item) => item.textContent));
  assert.ok(found.length > 0);
  for (const line of found) assert.ok(result.err.includes(line), line);
  await opened.page.close();
});

test('refusals: a budget too small for one frame, a page that cannot be written', () => {
  const before = readdirSync(work.dir).sort();
  const small = runScene(work.path('arm.lws'), ['--preview', work.path('small.html'), '--preview-budget', '1']);
  // The arm fits one MB; 40,000 points a frame do not, with the page's code.
  const scene = armWithTarget(work.dir, 'Skin', (s) => {
    s.objects[0].pointCount = 100000;
    return s;
  });
  const tooSmall = runScene(scene, ['--preview', work.path('small.html'), '--preview-budget', '1']);
  assert.equal(small.status, 0, small.err);
  assert.equal(tooSmall.status, 2);
  assert.match(tooSmall.err, /^torvi-run: --preview-budget 1: too small for one frame of this preview, which needs at least \d+ MB\n$/);
  for (const [args, pattern] of [
    [['--preview', work.path('arm.lws/inside.html')], /^torvi-run: [^\n]*arm\.lws[^\n]*\n$/],
    [['--preview', work.path('p.html'), '--preview-budget', '0'], /^torvi-run: --preview-budget 0: .*\n$/],
    [['--preview', work.path('p.html'), '--preview-budget', 'lots'], /^torvi-run: --preview-budget lots: .*\n$/],
  ]) {
    const refused = runScene(work.path('arm.lws'), args);
    assert.equal(refused.status, 2, args.join(' '));
    assert.match(refused.err, pattern);
  }
  const left = readdirSync(work.dir).filter((name) => !before.includes(name) && !name.startsWith('renamed-')).sort();
  assert.deepEqual(left, ['small.html']);
  assert.ok(!existsSync(work.path('p.html')));
});

test('a target of 1,000,000 points gives a working page', async () => {
  // The arm's skin reported with 1,000,000 points (those beyond its file stand at the origin).
  const scene = armWithTarget(work.dir, 'Skin', (s) => {
    s.objects[0].pointCount = 1000000;
    return s;
  });
  const result = runScene(scene, ['--frames', '0-2', '--preview', work.path('million.html'), '--mdd', work.path('million')]);
  assert.equal(result.status, 0, result.err);
  const opened = await open(browser, work.path('million.html'), { waitFor: ready });
  const cache = readMdd(readFileSync(work.path('million/Skin.mdd')));
  assert.deepEqual(await opened.page.evaluate(() => torviPreview.frames), [0, 1, 2]);
  await opened.page.evaluate(() => torviPreview.setFrame(2));
  const same = await opened.page.evaluate((expected) => {
    const shown = torviPreview.positions('Skin');
    if (shown.length !== 3000000) return `length ${shown.length}`;
    // Compared in the page: three million numbers are too many to hand over.
    for (let i = 0; i < shown.length; i += 997) if (shown[i] !== expected[i / 997]) return `at ${i}`;
    return true;
  }, Array.from(cache.positions[2].filter((_, i) => i % 997 === 0)));
  assert.equal(same, true);
  assert.ok((await drawn(opened.page)).lit > 0);
  assert.deepEqual(opened.errors, []);
  await opened.page.close();
});

test("a target without polygons is drawn as points, and the run's messages are shown", async () => {
  // 51 targets of a file of points alone: the 51st finds no slot, and the host says so.
  const points = [];
  for (let j = 0; j < 10; j++) for (let i = 0; i < 10; i++) points.push([i / 10, j / 10, (i * j) / 100]);
  writeObject(work.path('cloud.lwo'), points);
  const objects = Array.from({ length: 51 }, (_, i) => ({ name: `Cloud${i}`, file: 'cloud.lwo', plugins: [{ server: 'TorviPoints' }] }));
  writeFileSync(work.path('crowd.json'), JSON.stringify({ frames: { first: 0, last: 1 }, objects }));
  const result = runScene(work.path('crowd.json'), ['--preview', work.path('crowd.html')]);
  assert.equal(result.status, 0, result.err);
  const opened = await open(browser, work.path('crowd.html'), { waitFor: ready });
  assert.equal((await opened.page.evaluate(() => torviPreview.objects)).length, 51);
  assert.equal(await opened.page.evaluate(() => torviPreview.positions('Cloud0').length), 300);
  assert.ok((await drawn(opened.page)).lit > 50, 'the points are drawn');
  const messages = await opened.page.$$eval('.messages li', (items) => items.map((item) => item.textContent));
  assert.ok(messages.some((text) => text.includes('Max Torvi Objects Exceeded')), messages.join(' | '));
  assert.deepEqual(opened.errors, []);
  await opened.page.close();
});
