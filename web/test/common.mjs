// What the browser tests share: the folders and tools CTest hands them, the
// served page with the test harness beside it, one browser per test file.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, openPage, serve } from './browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));

function required(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set (CTest sets it; see web/test/CMakeLists.txt)`);
  return v;
}

export function pageDir() {
  const dir = required('REZODI_WEB_PAGE');
  if (!existsSync(join(dir, 'rezodi.mjs')))
    throw new Error(`no browser build in ${dir}: \`make web\` makes it (\`make test\` does so first)`);
  return dir;
}
export const renderTool = () => required('REZODI_RENDER');
export function workDir(name) {
  const dir = join(required('REZODI_WORK'), name);
  mkdirSync(dir, { recursive: true });
  return dir;
}

// rezodi-render with `args`; its status, output and errors.
export function render(args) {
  const r = spawnSync(renderTool(), args, { encoding: 'utf8' });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

// The served page and harness (and `extra` folders, searched first), a browser.
export async function start(extra = [], browserArgs = []) {
  const server = await serve(...extra, pageDir(), join(here, 'harness'));
  const browser = await launch(browserArgs);
  return {
    server,
    browser,
    open: (path, viewport) => openPage(browser, server.url + path, viewport),
    stop: async () => {
      await browser.close();
      await server.close();
    },
  };
}

// The test picture: the sample photo without its colour profile, so that the
// browser and rezodi-render read the same numbers.
export function testPicture(dir) {
  const out = join(dir, 'picture.png');
  const r = spawnSync('convert', [join(pageDir(), 'sample.png'), '-strip', `PNG24:${out}`], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error('ImageMagick convert failed: ' + r.stderr);
  return out;
}
