// The module in headless Chromium against rezodi-render on llvmpipe: the same
// controls, the same errors for the same --set texts, the same pictures.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { render, start, testPicture, workDir } from './common.mjs';

// SwiftShader and llvmpipe round differently (FMA, the last bit of a hash),
// so a dither threshold or a glyph edge now and then falls the other way, and
// their derivatives differ, which moves the anti-aliased edges of halftone
// dots smaller than two pixels by up to 50 levels. Measured on the test
// picture: over the 18 styles a mean difference of at most 0.0033 and at most
// 0.5 % of pixels off by more than 32 levels; "Halftone Pop" at 320x241 and
// 641x359 0.0115 and 1.4 %. The closest wrong style is 0.056 away, with 18 %
// of pixels off. The limits sit about twice above the one and below the other,
// and the 18-style test checks that they tell every style from every other.
const kMaxMean = 0.025;
const kMaxOff = 0.04;
const kOffStep = 32;

let env, page, dir;

before(async () => {
  dir = workDir('module');
  testPicture(dir);
  env = await start([dir]);
  page = await env.open('module.html');
  await page.evaluate(() => window.ready);
});

after(async () => {
  if (env) await env.stop();
});

describe('controls', () => {
  test('the listing is the one rezodi-render --list prints', async () => {
    const listed = render(['--list']);
    assert.equal(listed.status, 0, listed.stderr);
    assert.equal(await page.evaluate(() => fx.listing()), listed.stdout);
  });

  test('every control of the listing, by name, kind, group, default and range', async () => {
    const controls = await page.evaluate(() => fx.controls());
    const text = render(['--list']).stdout;
    const rows = [];
    let group = null;
    for (const line of text.slice(text.indexOf('Controls (')).split('\n').slice(1)) {
      if (/^  \S/.test(line)) group = line.trim();
      const m = /^    (.+?) {2,}(number|option|on\/off|colour|trigger|text) +default (.+?) {2,}(.*)$/.exec(line);
      if (m) rows.push({ name: m[1], kind: m[2], def: m[3], more: m[4], group });
    }
    assert.equal(controls.length, rows.length);
    const kinds = { number: 'number', option: 'option', 'on/off': 'switch', colour: 'colour' };
    // #rrggbb to 1/255 (the listing rounds a half up, in float arithmetic).
    const sameColour = (c, hex) => c.every((v, k) => Math.abs(v * 255 - parseInt(hex.substr(1 + 2 * k, 2), 16)) <= 0.5001);
    rows.forEach((row, i) => {
      const c = controls[i];
      assert.equal(c.name, row.name);
      assert.equal(c.kind, kinds[row.kind], row.name);
      assert.equal(c.group, row.group, row.name);
      assert.deepEqual(c.value, c.default, `${row.name}: a new effect holds the defaults`);
      if (c.kind === 'number') {
        const [lo, hi] = row.more.split(' .. ').map(Number);
        assert.ok(Math.abs(c.min - lo) < 1e-6 && Math.abs(c.max - hi) < 1e-6, row.name);
        assert.ok(Math.abs(c.default - Number(row.def)) < 1e-6, row.name);
      } else if (c.kind === 'option') {
        assert.equal(c.labels[c.default], row.def, row.name);
        if (row.name !== 'Style') assert.equal(c.labels.join(' | '), row.more, row.name);
      } else if (c.kind === 'switch') {
        assert.equal(c.default ? 'on' : 'off', row.def, row.name);
      } else if (c.kind === 'colour') {
        assert.ok(sameColour(c.default, row.def), `${row.name}: ${c.default} against ${row.def}`);
      }
    });
    assert.equal(controls[0].labels.length, 18);
  });

  test('set takes what --set takes and changes the value', async () => {
    const cases = [
      ['Style', 'Game Boy', 'Style', 5],
      ['Style', '3', 'Style', 3],
      ['mode', 'halftone dots', 'Mode', 5],
      ['Contrast', '2.5', 'Contrast', 2.5],
      ['Contrast', '+2.25', 'Contrast', 2.25],
      ['Contrast', '2.75e0', 'Contrast', 2.75],
      ['Contrast', ' 2', 'Contrast', 2],
      ['Brightness', '-0.5', 'Brightness', -0.5],
      ['Invert', 'on', 'Invert', 1],
      ['Invert', 'off', 'Invert', 0],
      ['Color Dark', '#ff8000', 'Color Dark', [1, 128 / 255, 0]],
      ['Color Dark_green', '0.25', 'Color Dark', [1, 0.25, 0]],
    ];
    for (const [name, value, control, expected] of cases) {
      const got = await page.evaluate((n, v, c) => {
        fx.set(n, v);
        return fx.controls().find((x) => x.name === c).value;
      }, name, value, control);
      if (Array.isArray(expected)) expected.forEach((e, k) => assert.ok(Math.abs(got[k] - e) < 1e-6, `${name}=${value}`));
      else assert.ok(Math.abs(got - expected) < 1e-6, `${name}=${value}: ${got}`);
    }
  });

  test('a refused --set text throws the message rezodi-render prints', async () => {
    const input = join(dir, 'picture.png');
    const cases = ['Contrst=1', 'Mode=Halftone', 'Mode=12', 'Color Dark=#12345', 'Invert=maybe',
                   'Resolution=abc', 'Resolution=9999', 'Style=Gameboy', 'Contrast=0x1', 'Contrast=1e',
                   'Contrast=-0.5', 'Contrast=inf', 'Contrast=nan', 'Contrast=1e40', 'Contrast=1,5'];
    for (const assignment of cases) {
      const r = render([input, '-o', join(dir, 'refused.png'), '-q', '--set', assignment]);
      assert.equal(r.status, 2, assignment);
      const expected = r.stderr.replace(/^rezodi-render: /, '').trimEnd();
      const at = assignment.indexOf('=');
      const thrown = await page.evaluate((n, v) => {
        try {
          fx.set(n, v);
          return null;
        } catch (e) {
          return e.message;
        }
      }, assignment.slice(0, at), assignment.slice(at + 1));
      assert.equal(thrown, expected, assignment);
    }
  });
});

describe('pictures', () => {
  // Cells as the control gives them, not as the tool scales them to the
  // picture's height, so that both hosts are asked the same.
  const settings = ['Resolution=150'];

  test('each of the 18 styles matches rezodi-render of the same picture, controls and time', async () => {
    const input = join(dir, 'picture.png');
    for (let style = 0; style < 18; ++style) {
      const r = render([input, '-o', join(dir, `style${style}.png`), '-q', '--style', String(style),
                        ...settings.flatMap((s) => ['--set', s])]);
      assert.equal(r.status, 0, r.stderr);
    }
    // A still's one frame is at 1/30 s, rezodi-render's default rate.
    const results = await page.evaluate(async (sets, step) => {
      const picture = await loadPicture('/picture.png');
      const canvas = document.getElementById('out');
      canvas.width = picture.naturalWidth;
      canvas.height = picture.naturalHeight;
      const drawn = [];
      for (let style = 0; style < 18; ++style) {
        // A fresh effect per style, as rezodi-render makes a fresh instance.
        fx.dispose();
        window.fx = await rezodi.createRezodi(canvas);
        fx.set('Style', String(style));
        for (const s of sets) fx.set(s.slice(0, s.indexOf('=')), s.slice(s.indexOf('=') + 1));
        fx.draw(picture, 1 / 30);
        drawn.push(readCanvas(canvas));
      }
      const references = [];
      for (let style = 0; style < 18; ++style) references.push((await decodePng(`/style${style}.png`)).data);
      return drawn.map((d, style) => {
        const same = difference(d, references[style], step);
        let closest = { mean: 1, off: 1 };
        references.forEach((ref, other) => {
          if (other === style) return;
          const x = difference(d, ref, step);
          if (x.mean < closest.mean) closest = { ...x, other };
        });
        return { style, same, closest };
      });
    }, settings, kOffStep);
    for (const { style, same, closest } of results) {
      const where = `style ${style}: mean ${same.mean.toFixed(5)}, off ${(same.off * 100).toFixed(2)} %`;
      assert.ok(same.mean <= kMaxMean && same.off <= kMaxOff, where);
      // The limits tell this style from every other one.
      assert.ok(closest.mean > kMaxMean && closest.off > kMaxOff, `${where}; style ${closest.other} is as close`);
    }
  });

  test('output sizes of every remainder match rezodi-render, in each family of looks', async () => {
    // The cell grid's remainders at odd and even sizes; input and output the same size, as
    // rezodi-render fits a still on the CPU before the plug-in sees it.
    const sizes = ['97x61', '200x133', '320x241', '641x359'];
    const styles = ['Waveform Neon', 'Character Lime', 'Melt Glitch', 'Game Boy', 'Halftone Pop', 'Original Pixels'];
    const input = join(dir, 'picture.png');
    const cases = [];
    for (const size of sizes) {
      const sized = join(dir, `picture-${size}.png`);
      const made = spawnSync('convert', [input, '-resize', `${size}!`, '-strip', `PNG24:${sized}`]);
      assert.equal(made.status, 0, String(made.stderr));
      for (const style of styles) {
        const name = `size-${size}-${styles.indexOf(style)}.png`;
        const r = render([sized, '-o', join(dir, name), '-q', '--style', style, ...settings.flatMap((x) => ['--set', x])]);
        assert.equal(r.status, 0, r.stderr);
        cases.push({ size, style, picture: `/picture-${size}.png`, reference: '/' + name });
      }
    }
    const results = await page.evaluate(async (list, sets, step) => {
      const canvas = document.getElementById('out');
      const out = [];
      for (const c of list) {
        const picture = await loadPicture(c.picture);
        canvas.width = picture.naturalWidth;
        canvas.height = picture.naturalHeight;
        fx.dispose();
        window.fx = await rezodi.createRezodi(canvas);
        fx.set('Style', c.style);
        for (const s of sets) fx.set(s.slice(0, s.indexOf('=')), s.slice(s.indexOf('=') + 1));
        fx.draw(picture, 1 / 30);
        out.push({ ...c, d: difference(readCanvas(canvas), (await decodePng(c.reference)).data, step) });
      }
      return out;
    }, cases, settings, kOffStep);
    for (const { size, style, d } of results)
      assert.ok(d.mean <= kMaxMean && d.off <= kMaxOff, `${style} at ${size}: ${JSON.stringify(d)}`);
  });

  test('every kind of source draws the same frame', async () => {
    const same = await page.evaluate(async () => {
      const picture = await loadPicture('/picture.png');
      const canvas = document.getElementById('out');
      canvas.width = picture.naturalWidth;
      canvas.height = picture.naturalHeight;
      const drawnFrom = (source) => {
        fx.draw(source, 2);
        return readCanvas(canvas).join(',');
      };
      fx.set('Style', 'CGA');
      const fromImage = drawnFrom(picture);
      const copy = document.createElement('canvas');
      copy.width = canvas.width;
      copy.height = canvas.height;
      copy.getContext('2d').drawImage(picture, 0, 0);
      const bitmap = await createImageBitmap(picture);
      const frame = new VideoFrame(bitmap, { timestamp: 0 });
      const kinds = { canvas: copy, ImageBitmap: bitmap, VideoFrame: frame };
      const answers = {};
      for (const [kind, source] of Object.entries(kinds)) answers[kind] = drawnFrom(source) === fromImage;
      frame.close();
      return answers;
    });
    assert.deepEqual(same, { canvas: true, ImageBitmap: true, VideoFrame: true });
  });

  test('frames at later times follow rezodi-render frame for frame', async () => {
    // Frame n of --frames N --fps 10 is drawn at (n + 1) / 10 s, after n + 1 steps.
    const input = join(dir, 'picture.png');
    const frames = 4;
    const r = render([input, '-o', join(dir, 'melt-%d.png'), '-q', '--style', 'Melt Glitch', '--frames',
                      String(frames), '--fps', '10', ...settings.flatMap((s) => ['--set', s])]);
    assert.equal(r.status, 0, r.stderr);
    const results = await page.evaluate(async (count, step) => {
      const picture = await loadPicture('/picture.png');
      const canvas = document.getElementById('out');
      fx.dispose();
      window.fx = await rezodi.createRezodi(canvas);
      fx.set('Style', 'Melt Glitch');
      fx.set('Resolution', '150');
      const out = [];
      for (let n = 0; n < count; ++n) {
        fx.draw(picture, (n + 1) / 10);
        const drawn = readCanvas(canvas);
        out.push(difference(drawn, (await decodePng(`/melt-${n + 1}.png`)).data, step));
      }
      return out;
    }, frames, kOffStep);
    results.forEach((d, n) => assert.ok(d.mean <= kMaxMean && d.off <= kMaxOff, `frame ${n}: ${JSON.stringify(d)}`));
  });

  test('draw refuses a source without a picture and a bad time, and goes on drawing', async () => {
    const messages = await page.evaluate(async () => {
      const canvas = document.getElementById('out');
      const tryDraw = (source, time) => {
        try {
          fx.draw(source, time);
          return 'drawn';
        } catch (e) {
          return e.message;
        }
      };
      const picture = await loadPicture('/picture.png');
      return [tryDraw(document.createElement('video'), 0), tryDraw(picture, -1), tryDraw(picture, NaN),
              tryDraw(new OffscreenCanvas(canvas.width, canvas.height), 0.5), tryDraw(picture, 1)];
    });
    assert.match(messages[0], /no picture/);
    assert.match(messages[1], /seconds/);
    assert.match(messages[2], /seconds/);
    assert.equal(messages[3], 'drawn');
    assert.equal(messages[4], 'drawn');
  });
});

describe('the manual', () => {
  // docs/web.md's example, as printed, on a page whose video has no picture
  // for its first frames, as a video from the network has none.
  test('its example draws a video that is still loading, at the video\'s size', async () => {
    const manual = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'docs', 'web.md'), 'utf8');
    const example = manual.match(/```js\n([^]*?)```/)[1];
    const clip = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=30',
                                      '-t', '2', '-c:v', 'libvpx', join(dir, 'example.webm')], { encoding: 'utf8' });
    assert.equal(clip.status, 0, clip.stderr);
    writeFileSync(join(dir, 'example.html'), `<!doctype html>
<link rel="icon" href="data:,">
<video muted loop playsinline></video>
<canvas></canvas>
<script type="module">
${example}
</script>
<script>
setTimeout(() => {
  const video = document.querySelector('video');
  video.src = 'example.webm';
  video.play();
}, 300);
</script>
`);
    const shown = await env.open('example.html');
    await shown.waitForFunction(() => document.querySelector('canvas').width === 320, { timeout: 30000 });
    await new Promise((ok) => setTimeout(ok, 500));
    assert.equal(await shown.$eval('canvas', (c) => c.height), 240);
    assert.deepEqual(shown.errors, []);
    await shown.close();
  });
});
