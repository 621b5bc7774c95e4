// make bench-web: the browser build's speed in headless Chromium (SwiftShader):
// each style's frame at 1280 x 720 against a plain WebGL2 copy, rezodi-bench's
// live scenarios, the page's download size and the time to its first frame.
//
// Usage: node web/test/bench.mjs PAGE_FOLDER [--size WxH] [--rounds N] [--frames N]
import { readFileSync, readdirSync } from 'node:fs';
import { cpus } from 'node:os';
import { join } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, serve } from './browser.mjs';

const args = process.argv.slice(2);
const pageDir = args[0];
if (!pageDir) {
  console.error('usage: bench.mjs PAGE_FOLDER [--size WxH] [--rounds N] [--frames N]');
  process.exit(2);
}
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at > 0 && args[at + 1] ? args[at + 1] : fallback;
};
const [width, height] = option('--size', '1280x720').split('x').map(Number);
const rounds = Number(option('--rounds', '3'));
const frames = Number(option('--frames', '10'));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const ms = (v) => v.toFixed(1);

const here = dirname(fileURLToPath(import.meta.url));
const server = await serve(pageDir, join(here, 'harness'));
const browser = await launch();
try {
  const version = await browser.version();
  console.log(`rezodi bench-web: ${version}, SwiftShader, ${cpus().length} cores, ${width} x ${height}`);

  // Download size: what a visitor fetches, compressed as a server would send it.
  const files = readdirSync(pageDir).filter((f) => !f.startsWith('.'));
  let raw = 0, gz = 0, br = 0;
  console.log('\nDownload (bytes): file, raw, gzip -9, brotli');
  for (const f of files) {
    const data = readFileSync(join(pageDir, f));
    const g = gzipSync(data, { level: 9 }).length;
    const b = brotliCompressSync(data, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
    raw += data.length; gz += g; br += b;
    console.log(`  ${f.padEnd(14)} ${String(data.length).padStart(8)} ${String(g).padStart(8)} ${String(b).padStart(8)}`);
  }
  console.log(`  ${'all'.padEnd(14)} ${String(raw).padStart(8)} ${String(gz).padStart(8)} ${String(br).padStart(8)}`);

  // Time to the first drawn frame of a fresh page (no cache: the server forbids it).
  const firsts = [];
  for (let i = 0; i < 5; ++i) {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    await page.setViewport({ width: 1280, height: 800 });
    await page.goto(server.url + 'index.html', { waitUntil: 'load' });
    await page.waitForFunction(() => window.rezodiPage && rezodiPage.firstFrameAt !== null, { timeout: 60000 });
    firsts.push(await page.evaluate(() => rezodiPage.firstFrameAt));
    await context.close();
  }
  console.log(`\nFirst frame of a fresh page: median ${ms(median(firsts))} ms (of ${firsts.map(ms).join(', ')})`);

  const page = await browser.newPage();
  await page.goto(server.url + 'bench.html', { waitUntil: 'load' });
  await page.waitForFunction(() => window.benchReady);
  const setup = `(async () => {
    const img = new Image(); img.src = '/sample.png'; await img.decode();
    // A canvas of the output's size, as a page draws a video or a picture (an
    // ImageBitmap takes a flipping blit more).
    window.source = document.createElement('canvas');
    source.width = ${width};
    source.height = ${height};
    source.getContext('2d').drawImage(img, 0, 0, ${width}, ${height});
  })()`;
  await page.evaluate(setup);

  const styles = await page.evaluate((w, h, f, r) => bench.styleTimes(window.source, w, h, f, 3, r),
                                     width, height, frames, rounds);
  console.log(`\nStyles: median frame (10th..90th percentile) over ${rounds} rounds of ${frames} frames, interleaved with the copy`);
  console.log(`  ${'plain WebGL2 copy'.padEnd(18)} ${ms(styles.copyMs).padStart(7)} ms (${ms(styles.copySpread[0])}..${ms(styles.copySpread[1])})`);
  for (const r of styles.rows)
    console.log(`  ${r.style.padEnd(18)} ${ms(r.ms).padStart(7)} ms (${ms(r.spread[0])}..${ms(r.spread[1])})  ${(r.ms / styles.copyMs).toFixed(2)} x copy`);
  const ratios = styles.rows.map((r) => r.ms / styles.copyMs);
  console.log(`  median style: ${median(ratios).toFixed(2)} x copy (budget 3)`);

  const live = await page.evaluate((w, h, r) => bench.liveScenarios(window.source, w, h, r), width, height, 2);
  console.log('\nLive scenarios (every frame timed to the end of a one-pixel read-back):');
  for (const s of live) {
    console.log(`  (${s.id}) ${s.title}: ${s.frames} frames, median ${ms(s.medianMs)} ms, 95th ${ms(s.p95Ms)} ms, ` +
                `worst ${ms(s.maxMs)} ms; held looks ${ms(s.heldMedianMs)} ms; dearest first visit ` +
                `${ms(s.worstFirstVisit.ms)} ms (${s.worstFirstVisit.look}); dearest frame over its look's held ` +
                `${s.worstRatio.ratio.toFixed(2)} x (${s.worstRatio.look}); once built, at most ` +
                `${s.worstLaterRatio === null ? '(each look drawn once)' : s.worstLaterRatio.toFixed(2) + ' x'}`);
  }
  await page.close();
} finally {
  await browser.close();
  await server.close();
}
