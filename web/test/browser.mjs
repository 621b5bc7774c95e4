// The system's Chromium, headless with WebGL2 on SwiftShader, and a plain
// static server for the page's folder on 127.0.0.1: what the browser tests and
// the benchmark share. The browser is the one on PATH (chromium) or the one
// REZODI_CHROMIUM names; none is ever downloaded.
import { spawnSync } from 'node:child_process';
import { createReadStream, mkdtempSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import puppeteer from 'puppeteer-core';

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.webm': 'video/webm',
  '.mp4': 'video/mp4',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
};

// The file under one of `bases` (the first that has it) for a URL path; null
// for none, or for a path that leaves them.
function lookUp(bases, path) {
  for (const base of bases) {
    let file = normalize(join(base, path));
    if (file !== base && !file.startsWith(base + sep)) return null;
    try {
      if (statSync(file).isDirectory()) file = join(file, 'index.html');
      if (statSync(file).isFile()) return file;
    } catch {
      // not in this folder
    }
  }
  return null;
}

// Serves the folders `roots` (and nothing above them) as one on 127.0.0.1 at
// a free port; a file in an earlier folder hides one in a later.
export async function serve(...roots) {
  const bases = roots.map((r) => resolve(r));
  const server = createServer((request, response) => {
    let path;
    try {
      path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    } catch {
      response.writeHead(400).end();
      return;
    }
    const file = lookUp(bases, path);
    if (!file) {
      response.writeHead(404).end();
      return;
    }
    try {
      const size = statSync(file).size;
      response.writeHead(200, {
        'Content-Type': kTypes[extname(file)] || 'application/octet-stream',
        'Content-Length': size,
        'Cache-Control': 'no-store',
      });
      createReadStream(file).pipe(response);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((ok) => server.close(ok)) };
}

export function chromiumPath() {
  if (process.env.REZODI_CHROMIUM) return process.env.REZODI_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    const found = spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' });
    if (found.status === 0 && found.stdout.trim()) return found.stdout.trim();
  }
  throw new Error('no Chromium: install Debian\'s chromium or set REZODI_CHROMIUM');
}

// Headless Chromium with WebGL2 and float render targets on SwiftShader, no
// network use of its own, a profile of its own; `extra` adds arguments.
export async function launch(extra = []) {
  const profile = mkdtempSync(join(tmpdir(), 'rezodi-chromium-'));
  const args = [
    '--headless=new', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--no-first-run', '--disable-quic', `--user-data-dir=${profile}`, ...extra,
  ];
  // Chromium refuses to run as root with its sandbox.
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromiumPath(), args, headless: true, pipe: true,
                                           protocolTimeout: 600000 });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// A page whose console errors and uncaught exceptions are collected.
export async function openPage(browser, url, viewport) {
  const page = await browser.newPage();
  if (viewport) await page.setViewport(viewport);
  page.errors = [];
  page.on('console', (m) => { if (m.type() === 'error') page.errors.push(m.text()); });
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await page.goto(url, { waitUntil: 'load' });
  return page;
}
