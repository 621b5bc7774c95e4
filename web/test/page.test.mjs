// The page in headless Chromium: a session of style changes at a desktop's
// and a phone's size, a link that reloads to the same pixels, bad inputs, a
// lost context, the camera (Chromium's fake device, fed a made clip) and a
// recorded clip checked with ffprobe.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { after, before, describe, test } from 'node:test';
import { start, testPicture, workDir } from './common.mjs';

let dir;

function run(tool, args) {
  const r = spawnSync(tool, args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${tool} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

// A grey PNG of width x height, written here: image tools cap the sizes.
function greyPng(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'latin1');
    data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;  // bits per sample, grey (colour type 0)
  const rows = Buffer.alloc((width + 1) * height, 128);
  for (let y = 0; y < height; ++y) rows[y * (width + 1)] = 0;  // filter: none
  return Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), chunk('IHDR', header),
                        chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

// Waits until the page has drawn `more` frames after now.
async function framesLater(page, more = 3) {
  const from = await page.evaluate(() => rezodiPage.framesDrawn);
  await page.waitForFunction((n) => rezodiPage.framesDrawn >= n, { timeout: 30000 }, from + more);
}

async function openReady(env, path = 'index.html', viewport) {
  const page = await env.open(path, viewport);
  await page.evaluate(() => rezodiPage.ready);
  await framesLater(page, 1);
  return page;
}

before(() => {
  dir = workDir('page');
  testPicture(dir);
  writeFileSync(join(dir, 'notes.txt'), 'not a picture\n');
  writeFileSync(join(dir, 'broken.png'), Buffer.from('89504e470d0a1a0a00000000deadbeef', 'hex'));
  writeFileSync(join(dir, 'broken.webm'), Buffer.from('1a45dfa3000000000000001f4286810142f7810142f2810442f381', 'hex'));
  // Wider than any GPU's textures (16384 on the largest).
  writeFileSync(join(dir, 'huge.png'), greyPng(16400, 4));
  // A clip with sound, and the camera's feed.
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=30', '-f', 'lavfi',
                 '-i', 'sine=frequency=440', '-t', '6', '-c:v', 'libvpx', '-c:a', 'libopus', join(dir, 'clip.webm')]);
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=15', '-t', '3',
                 '-pix_fmt', 'yuv420p', join(dir, 'camera.y4m')]);
});

describe('sessions', () => {
  let env;
  before(async () => { env = await start([dir]); });
  after(async () => { if (env) await env.stop(); });

  const sizes = [
    ['desktop', { width: 1280, height: 800 }],
    ['phone', { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 }],
  ];
  for (const [name, viewport] of sizes) {
    test(`${name}: every style in turn, no console errors, the layout fits`, async () => {
      const page = await openReady(env, 'index.html', viewport);
      const styles = await page.evaluate(() => rezodiPage.fx.controls()[0].labels);
      assert.equal(styles.length, 18);
      for (let i = 1; i <= styles.length; ++i) {
        if (viewport.hasTouch) await page.tap('#next');
        else await page.keyboard.press('ArrowRight');
        await framesLater(page, 2);
        const shown = await page.$eval('#style', (s) => s.value);
        assert.equal(shown, styles[i % styles.length]);
        assert.match(await page.evaluate(() => location.hash), new RegExp('Style=' + encodeURIComponent(shown).replace(/%20/g, '\\+')));
      }
      // A control row answers a touch or a click.
      await page.select('[data-control="Mode"]', 'Halftone Dots');
      await framesLater(page, 2);
      assert.equal(await page.evaluate(() => rezodiPage.fx.controls().find((c) => c.name === 'Mode').value), 5);
      // A control brought into view, as Tab brings it, is not left under the
      // output (which stays at the top of a phone's screen), and answers.
      await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
      await page.focus('[data-control="Invert"]');
      assert.equal(await page.$eval('[data-control="Invert"]', (e) => {
        const r = e.getBoundingClientRect();
        return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2) === e;
      }), true, 'the focused control is hidden');
      if (viewport.hasTouch) await page.tap('[data-control="Invert"]');
      else await page.click('[data-control="Invert"]');
      assert.match(await page.evaluate(() => location.hash), /Invert=on/);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, `the page is ${overflow} px wider than the screen`);
      // On a desktop the output and the panel fill the screen; a phone scrolls.
      if (!viewport.isMobile) {
        const below = await page.evaluate(() => document.documentElement.scrollHeight - window.innerHeight);
        assert.ok(below <= 0, `the page is ${below} px taller than the screen`);
      }
      assert.deepEqual(page.errors, []);
      assert.equal(await page.evaluate(() => rezodiPage.message), '');
      await page.close();
    });
  }

  test('save gives a PNG of the frame; the gallery shows every style and a tile picks it', async () => {
    const page = await openReady(env, 'index.html#Style=Blueprint');
    const saved = await page.evaluate(async () => {
      const blob = await rezodiPage.savePng();
      const bitmap = await createImageBitmap(blob);
      const canvas = document.getElementById('output');
      return { type: blob.type, width: bitmap.width, height: bitmap.height, canvas: [canvas.width, canvas.height] };
    });
    assert.equal(saved.type, 'image/png');
    assert.deepEqual([saved.width, saved.height], saved.canvas);
    await page.click('#gallery-button');
    await page.waitForFunction(() => document.querySelectorAll('#tiles figure').length === 18 &&
                               document.getElementById('progress').hidden, { timeout: 60000 });
    // It opens below the output: it must come into view, or it seems not to open.
    await page.waitForFunction(() => document.getElementById('gallery').getBoundingClientRect().top < innerHeight - 100,
                               { timeout: 5000 });
    const captions = await page.$$eval('#tiles figcaption', (c) => c.map((x) => x.textContent));
    assert.equal(captions[12], '12  Matrix Code');
    // The tiles differ from one another: each is its own style.
    const distinct = await page.$$eval('#tiles canvas', (tiles) =>
      new Set(tiles.map((t) => t.getContext('2d').getImageData(0, 0, t.width, t.height).data.join(','))).size);
    assert.equal(distinct, 18);
    await page.click('#tiles figure:nth-child(13)');
    assert.equal(await page.$eval('#style', (s) => s.value), 'Matrix Code');
    assert.match(await page.evaluate(() => location.hash), /Style=Matrix\+Code/);
    // and so does a tile's Enter, from the keyboard.
    await page.focus('#tiles figure:nth-child(3)');
    await page.keyboard.press('Enter');
    assert.equal(await page.$eval('#style', (s) => s.value), captions[2].replace(/^\d+\s+/, ''));
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('every control is reached with Tab and has a name; a slider puts a short number in the link', async () => {
    const page = await openReady(env);
    const wanted = await page.$$eval('#panel button, #panel select, #panel input:not([hidden])',
                                     (all) => all.filter((e) => e.offsetParent).map((e) => e.id));
    const reached = new Set();
    for (let i = 0; i < wanted.length + 5; ++i) {
      await page.keyboard.press('Tab');
      reached.add(await page.evaluate(() => document.activeElement.id));
    }
    assert.deepEqual(wanted.filter((id) => !reached.has(id)), [], 'not reached with Tab');
    const unnamed = await page.$$eval('#panel button, #panel select, #panel input:not([hidden])', (all) =>
      all.filter((e) => !(e.getAttribute('aria-label') || (e.labels && e.labels.length) || e.textContent.trim()))
        .map((e) => e.id));
    assert.deepEqual(unnamed, [], 'no accessible name');
    // Steps of a two-hundredth of the range are not short in binary.
    const raw = await page.$eval('[data-control="Contrast"]', (r) => {
      r.value = '1.49';
      r.dispatchEvent(new Event('input'));
      return r.value;
    });
    const [, written] = (await page.evaluate(() => location.hash)).match(/Contrast=([0-9.]+)/);
    assert.ok(written.replace('.', '').replace(/^0+/, '').length <= 6, `Contrast=${written} in the link`);
    assert.ok(Math.abs(Number(written) - Number(raw)) < 1e-5, `Contrast=${written} for ${raw}`);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a link with settings reloads to the same pixels', async () => {
    const page = await openReady(env, 'index.html#Style=Newspaper&Contrast=1.6&Color+Dark=%23102030');
    await page.evaluate(() => rezodiPage.holdTime(0.5));
    const first = await page.evaluate(() => rezodiPage.digest());
    await page.reload({ waitUntil: 'load' });
    await page.evaluate(() => rezodiPage.ready);
    await page.evaluate(() => rezodiPage.holdTime(0.5));
    await framesLater(page, 1);
    const again = await page.evaluate(() => rezodiPage.digest());
    assert.deepEqual(again, first);
    const values = await page.evaluate(() => rezodiPage.fx.controls());
    assert.equal(values.find((c) => c.name === 'Style').value, 9);
    assert.ok(Math.abs(values.find((c) => c.name === 'Contrast').value - 1.6) < 1e-6);
    assert.equal(await page.$eval('#style', (s) => s.value), 'Newspaper');
    // A default style draws other pixels: the digest tells looks apart.
    await page.evaluate(() => { location.hash = ''; });
    await framesLater(page, 2);
    assert.notDeepEqual(await page.evaluate(() => rezodiPage.digest()), first);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a bad setting in a link is named, and the rest apply', async () => {
    const page = await openReady(env, 'index.html#Contrst=2&Style=CGA');
    assert.match(await page.evaluate(() => rezodiPage.message), /unknown control "Contrst" \(closest: "Contrast"\)/);
    assert.equal(await page.$eval('#style', (s) => s.value), 'CGA');
    await page.close();
  });

  test('each bad input gives its message, and the next good one draws', async () => {
    const page = await openReady(env);
    const cases = [
      ['notes.txt', /neither a picture nor a video/],
      ['broken.png', /not a picture this browser can read/],
      ['broken.webm', /cannot decode the video/],
      ['huge.png', /larger than this GPU takes/],
    ];
    const input = await page.$('#file');
    for (const [file, message] of cases) {
      await input.uploadFile(join(dir, file));
      await page.waitForFunction(() => rezodiPage.message !== '', { timeout: 30000 });
      assert.match(await page.evaluate(() => rezodiPage.message), message, file);
      assert.match(await page.evaluate(() => rezodiPage.message), /The last input stays on/, file);
      await framesLater(page, 2);  // the last input goes on drawing
      await input.uploadFile(join(dir, 'picture.png'));
      await page.waitForFunction(() => rezodiPage.message === '', { timeout: 30000 });
      await framesLater(page, 2);
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a file dropped on the output opens as one opened with the picker', async () => {
    const page = await openReady(env);
    const drop = (name, type) => page.evaluate(async (name, type) => {
      const data = new DataTransfer();
      data.items.add(new File([await (await fetch(name)).blob()], name, { type }));
      document.getElementById('stage').dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    }, name, type);
    await drop('notes.txt', 'text/plain');
    await page.waitForFunction(() => /neither a picture nor a video/.test(rezodiPage.message), { timeout: 30000 });
    await drop('picture.png', 'image/png');
    await page.waitForFunction(() => rezodiPage.message === '', { timeout: 30000 });
    await framesLater(page, 2);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a lost context is restored and drawing goes on', async () => {
    const page = await openReady(env);
    await page.evaluate(() => {
      window.loseContext = document.getElementById('output').getContext('webgl2').getExtension('WEBGL_lose_context');
      loseContext.loseContext();
    });
    await page.waitForFunction(() => /restoring/.test(rezodiPage.message), { timeout: 30000 });
    // Save while there is no context says so, rather than waiting for a frame that never comes.
    assert.equal(await page.evaluate(() => rezodiPage.savePng()), null);
    assert.match(await page.evaluate(() => rezodiPage.message), /no frame to save/);
    await page.evaluate(() => loseContext.restoreContext());
    await page.waitForFunction(() => /restored/.test(rezodiPage.message), { timeout: 30000 });
    await page.evaluate(() => rezodiPage.holdTime(1));
    await framesLater(page, 3);
    await page.select('#style', 'CGA');
    await framesLater(page, 2);
    // What it draws after the loss is what a fresh page draws.
    const restored = await page.evaluate(() => rezodiPage.digest());
    const fresh = await openReady(env, 'index.html#Style=CGA');
    await fresh.evaluate(() => rezodiPage.holdTime(1));
    await framesLater(fresh, 1);
    assert.deepEqual(restored, await fresh.evaluate(() => rezodiPage.digest()));
    assert.deepEqual(page.errors, []);
    await page.close();
    await fresh.close();
  });

  // Browsers that lack what the effect needs, played by hiding it from the page.
  const lacking = [
    ['no WebGL2', /no WebGL2/, () => {
      const hide = (proto) => {
        const real = proto.getContext;
        proto.getContext = function (kind, ...rest) { return kind === 'webgl2' ? null : real.call(this, kind, ...rest); };
      };
      hide(HTMLCanvasElement.prototype);
      if (typeof OffscreenCanvas !== 'undefined') hide(OffscreenCanvas.prototype);
    }],
    ['no half-float render targets', /cannot draw into half-float textures/, () => {
      const real = WebGL2RenderingContext.prototype.getExtension;
      WebGL2RenderingContext.prototype.getExtension = function (name) {
        return /^EXT_color_buffer_(half_)?float$/.test(name) ? null : real.call(this, name);
      };
    }],
  ];
  for (const [what, message, hide] of lacking) {
    test(`a browser with ${what} says so`, async () => {
      const page = await env.browser.newPage();
      await page.evaluateOnNewDocument(hide);
      await page.goto(env.server.url + 'index.html', { waitUntil: 'load' });
      await page.evaluate(() => rezodiPage.ready);
      assert.match(await page.evaluate(() => rezodiPage.message), message);
      await page.close();
    });
  }

  test('a refused camera gives its message, and the page goes on', async () => {
    const page = await openReady(env);
    const context = page.browserContext();
    await context.overridePermissions(env.server.url, []);
    await page.click('#camera');
    await page.waitForFunction(() => rezodiPage.message !== '', { timeout: 30000 });
    assert.match(await page.evaluate(() => rezodiPage.message), /camera (was refused|could not start)|No camera/);
    await framesLater(page, 2);
    await page.close();
  });
});

describe('camera and recording', () => {
  let env;
  before(async () => {
    env = await start([dir], ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
                              `--use-file-for-fake-video-capture=${join(dir, 'camera.y4m')}`,
                              '--autoplay-policy=no-user-gesture-required']);
  });
  after(async () => { if (env) await env.stop(); });

  test('camera frames arrive and change', async () => {
    const page = await openReady(env);
    await page.evaluate(() => rezodiPage.holdTime(0.25));
    await page.click('#camera');
    await page.waitForFunction(() => document.getElementById('camera').classList.contains('on'), { timeout: 30000 });
    await framesLater(page, 3);
    const one = await page.evaluate(() => rezodiPage.digest());
    assert.ok(Math.abs(one.width / one.height - 320 / 240) < 0.01, `the camera's shape, not ${one.width}x${one.height}`);
    await new Promise((ok) => setTimeout(ok, 700));
    const two = await page.evaluate(() => rezodiPage.digest());
    assert.notEqual(two.hash, one.hash, 'the camera\'s picture moves, at a held effect time');
    assert.equal(await page.evaluate(() => rezodiPage.message), '');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a recorded clip decodes, at the output size, with a frame count that fits its length and with sound', async () => {
    const page = await openReady(env);
    await (await page.$('#file')).uploadFile(join(dir, 'clip.webm'));
    await page.waitForFunction(() => {
      const c = document.getElementById('output');
      return Math.abs(c.width / c.height - 320 / 240) < 0.01;
    }, { timeout: 30000 });
    await framesLater(page, 3);
    const size = await page.$eval('#output', (c) => [c.width, c.height]);
    await page.click('#record');
    const seconds = 2;
    await new Promise((ok) => setTimeout(ok, seconds * 1000));
    await page.click('#record');
    await page.waitForFunction(() => rezodiPage.recording !== null, { timeout: 30000 });
    const bytes = await page.evaluate(async () => {
      const b = new Uint8Array(await rezodiPage.recording.arrayBuffer());
      let s = '';
      for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode(...b.subarray(i, i + 0x8000));
      return btoa(s);
    });
    const file = join(dir, 'recorded.webm');
    writeFileSync(file, Buffer.from(bytes, 'base64'));
    const probe = JSON.parse(run('ffprobe', ['-v', 'error', '-count_frames', '-show_streams', '-of', 'json', file]));
    const video = probe.streams.find((s) => s.codec_type === 'video');
    assert.ok(video, 'a video stream');
    assert.deepEqual([video.width, video.height], size);
    const frames = Number(video.nb_read_frames);
    // Up to 30 frames a second for about `seconds`; SwiftShader may draw fewer.
    assert.ok(frames >= 5 && frames <= 30 * (seconds + 1), `${frames} frames in ${seconds} s`);
    assert.ok(probe.streams.some((s) => s.codec_type === 'audio'), 'the input video\'s sound');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
