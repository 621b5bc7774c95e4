// The page: the effect live on a picture, a video or the camera, every control,
// the settings in the address, a gallery, PNG and WebM. It uses only the
// module's interface (rezodi.mjs, docs/web.md).
import { createRezodi } from './rezodi.mjs';

const $ = (id) => document.getElementById(id);
const canvas = $('output');
const stage = $('stage');
// The longest side drawn live: the output is drawn at the size it is shown
// at (its cells as large as the control says on that display), up to this.
const kMaxOutputSide = 1920;
const kGalleryTileWidth = 320;

let fx = null;
let controls = [];
let styleControl = null;
let source = null;       // what is drawn: an image or a video element
let sourceName = 'the sample photo';
let cameraStream = null;
let heldTime = null;     // a fixed effect time (tests, stills on request)
const startedAt = performance.now();
let framesDrawn = 0;
let firstFrameAt = null;  // ms from the page's start to its first drawn frame
let afterDraw = [];      // work that needs the frame just drawn (PNG, gallery)
// Settings changed from the defaults, by control name, as the address holds them.
const settings = new Map();

// ---- messages and progress ----------------------------------------------------

function say(text, kind = 'note') {
  const box = $('message');
  box.textContent = text;
  box.className = kind;
  box.hidden = !text;
  if (kind === 'error') console.warn('rezodi page: ' + text);
}

function progress(fraction, text) {
  $('progress').hidden = fraction === null;
  if (fraction === null) return;
  $('progress-bar').value = fraction;
  $('progress-text').textContent = text;
}

// ---- the address --------------------------------------------------------------

function writeAddress() {
  const params = new URLSearchParams();
  for (const [name, value] of settings) params.set(name, value);
  const hash = params.toString();
  history.replaceState(null, '', hash ? '#' + hash : location.pathname + location.search);
}

// The address's settings over the defaults; a bad one is named and skipped.
function readAddress() {
  resetControls(false);
  const params = new URLSearchParams(location.hash.slice(1));
  const refused = [];
  for (const [name, value] of params) {
    try {
      fx.set(name, value);
      const c = controls.find((x) => x.name.toLowerCase() === name.toLowerCase());
      settings.set(c ? c.name : name, value);
    } catch (e) {
      refused.push(e.message);
    }
  }
  refreshControls();
  // A long name is cut: a link can hold any text.
  const first = refused.length ? refused[0].split('\n')[0] : '';
  if (refused.length) say('The link has a setting the effect does not take: ' +
                          (first.length > 200 ? first.slice(0, 200) + '…' : first), 'error');
}

// ---- controls -----------------------------------------------------------------

const hex = (rgb) => '#' + rgb.map((v) => Math.round(Math.min(Math.max(v, 0), 1) * 255)
  .toString(16).padStart(2, '0')).join('');
const shortNumber = (v) => (Math.abs(v) >= 100 ? v.toFixed(0) : Number(v.toPrecision(3)).toString());

function change(name, value) {
  try {
    fx.set(name, value);
    settings.set(name, String(value));
    writeAddress();
  } catch (e) {
    say(e.message, 'error');
  }
}

function defaultText(c) {
  switch (c.kind) {
    case 'option': return c.labels[Math.round(c.default)] ?? String(c.default);
    case 'switch': return c.default ? 'on' : 'off';
    case 'colour': return hex(c.default);
    case 'trigger': return null;
    default: return String(c.default);
  }
}

function resetControls(write = true) {
  for (const c of controls) {
    const d = defaultText(c);
    if (d !== null) fx.set(c.name, d);
  }
  settings.clear();
  if (write) {
    writeAddress();
    refreshControls();
  }
}

// One row per control, in fieldsets by the groups the plug-in gives, as
// FFGL hosts show them.
function buildControls() {
  const box = $('controls');
  box.textContent = '';
  let fieldset = null;
  let group = null;
  for (const c of controls) {
    if (c === styleControl) continue;
    if (!fieldset || c.group !== group) {
      group = c.group;
      fieldset = document.createElement('fieldset');
      const legend = document.createElement('legend');
      legend.textContent = group || 'Other';
      fieldset.append(legend);
      box.append(fieldset);
    }
    const row = document.createElement('div');
    row.className = 'control';
    const id = 'control-' + c.index;
    const label = document.createElement('label');
    label.htmlFor = id;
    label.textContent = c.name;
    const shown = document.createElement('output');
    let input;
    switch (c.kind) {
      case 'option':
        input = document.createElement('select');
        c.labels.forEach((l) => input.append(new Option(l, l)));
        input.addEventListener('change', () => change(c.name, input.value));
        break;
      case 'switch':
        input = document.createElement('input');
        input.type = 'checkbox';
        input.addEventListener('change', () => change(c.name, input.checked ? 'on' : 'off'));
        break;
      case 'colour':
        input = document.createElement('input');
        input.type = 'color';
        input.addEventListener('input', () => change(c.name, input.value));
        break;
      case 'trigger':
        input = document.createElement('button');
        input.type = 'button';
        input.textContent = 'Go';
        input.addEventListener('click', () => fx.set(c.name, '1'));
        break;
      case 'text':
        input = document.createElement('input');
        input.type = 'text';
        input.addEventListener('change', () => change(c.name, input.value));
        break;
      default:
        input = document.createElement('input');
        input.type = 'range';
        input.min = c.min;
        input.max = c.max;
        input.step = (c.max - c.min) / 200;
        input.addEventListener('input', () => {
          // The slider's steps are fractions of the range: six digits keep a
          // link short and lose nothing a slider can set.
          const value = Number(Number(input.value).toPrecision(6));
          shown.textContent = shortNumber(value);
          change(c.name, String(value));
        });
    }
    input.id = id;
    input.dataset.control = c.name;
    row.append(label, input, shown);
    fieldset.append(row);
  }
  const select = $('style');
  select.textContent = '';
  styleControl.labels.forEach((l, i) => select.append(new Option(`${i}  ${l}`, l)));
}

// The inputs show the effect's current values.
function refreshControls() {
  const now = fx.controls();
  for (const c of now) {
    if (c.name === styleControl.name) {
      $('style').value = c.labels[Math.round(c.value)];
      continue;
    }
    const input = document.querySelector(`[data-control="${CSS.escape(c.name)}"]`);
    if (!input) continue;
    const shown = input.parentElement.querySelector('output');
    switch (c.kind) {
      case 'option': input.value = c.labels[Math.round(c.value)]; break;
      case 'switch': input.checked = c.value >= 0.5; break;
      case 'colour': input.value = hex(c.value); break;
      case 'text': input.value = c.value; break;
      case 'trigger': break;
      default:
        input.value = c.value;
        shown.textContent = shortNumber(c.value);
    }
  }
}

function stepStyle(by) {
  const count = styleControl.labels.length;
  const now = styleControl.labels.indexOf($('style').value);
  const next = (now + by + count) % count;
  $('style').value = styleControl.labels[next];
  change(styleControl.name, styleControl.labels[next]);
}

// ---- inputs -------------------------------------------------------------------

function stopCamera() {
  if (cameraStream) cameraStream.getTracks().forEach((t) => t.stop());
  cameraStream = null;
  $('camera').classList.remove('on');
}

function useSource(element, name) {
  if (source instanceof HTMLVideoElement && source !== element) {
    source.pause();
    if (source.src.startsWith('blob:')) URL.revokeObjectURL(source.src);
  }
  source = element;
  sourceName = name;
  say('');
}

async function openPicture(url, name) {
  const picture = new Image();
  picture.src = url;
  try {
    await picture.decode();
  } catch {
    throw new Error(`${name} is not a picture this browser can read`);
  }
  if (!picture.naturalWidth || !picture.naturalHeight) throw new Error(`${name} has no picture in it`);
  return picture;
}

function openVideo(url, name) {
  return new Promise((resolve, reject) => {
    const video = document.createElement('video');
    video.loop = true;
    video.playsInline = true;
    video.crossOrigin = 'anonymous';
    const fail = () => reject(new Error(`${name}: this browser cannot decode the video`));
    video.addEventListener('error', fail, { once: true });
    video.addEventListener('loadeddata', () => {
      video.removeEventListener('error', fail);
      if (!video.videoWidth) {
        reject(new Error(`${name} has no picture track`));
        return;
      }
      video.play().catch(() => {
        // Sound needs a gesture in some browsers: play silent rather than not at all.
        video.muted = true;
        video.play().catch(() => {});
      });
      resolve(video);
    }, { once: true });
    video.src = url;
  });
}

async function openFile(file) {
  if (!file) return;
  const name = `"${file.name}"`;
  const url = URL.createObjectURL(file);
  const type = file.type || '';
  progress(0, 'Opening ' + file.name);
  try {
    let element;
    if (type.startsWith('image/')) {
      element = await openPicture(url, name);
      URL.revokeObjectURL(url);
    } else if (type.startsWith('video/') || type.startsWith('audio/')) {
      element = await openVideo(url, name);
    } else if (type === '') {
      element = await openPicture(url, name).catch(() => openVideo(url, name));
    } else {
      throw new Error(`${name} is neither a picture nor a video (${type})`);
    }
    // Drawn once before it replaces the current input, so that one the effect
    // refuses (larger than the GPU takes) leaves the last input on.
    fx.draw(element, effectTime());
    stopCamera();
    useSource(element, name);
  } catch (e) {
    URL.revokeObjectURL(url);
    say(`${e.message.startsWith(name) ? '' : name + ': '}${e.message}. The last input stays on.`, 'error');
  } finally {
    progress(null);
  }
}

async function openCamera() {
  if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
    say('The camera needs the page on https or on localhost, in a browser that offers one.', 'error');
    return;
  }
  stopCamera();
  try {
    cameraStream = await navigator.mediaDevices.getUserMedia({
      video: { facingMode: $('facing').value, width: { ideal: 1280 }, height: { ideal: 720 } }, audio: false });
  } catch (e) {
    const why = e && e.name === 'NotAllowedError'
      ? 'The camera was refused. Allow it for this page in the browser\'s site settings, then press Camera again.'
      : e && e.name === 'NotFoundError' ? 'No camera was found.'
      : 'The camera could not start: ' + (e && e.message || e);
    say(why, 'error');
    return;
  }
  const video = document.createElement('video');
  video.playsInline = true;
  video.muted = true;
  video.srcObject = cameraStream;
  await video.play().catch(() => {});
  $('camera').classList.add('on');
  useSource(video, 'the camera');
}

async function openSample() {
  try {
    stopCamera();
    useSource(await openPicture('sample.png', 'the sample photo'), 'the sample photo');
  } catch (e) {
    say(e.message, 'error');
  }
}

// ---- drawing ------------------------------------------------------------------

function sourceSize(s) {
  if (s instanceof HTMLVideoElement) return [s.videoWidth, s.videoHeight];
  return [s.naturalWidth || s.width, s.naturalHeight || s.height];
}

function effectTime() {
  return heldTime ?? (performance.now() - startedAt) / 1000;
}

// The output keeps the input's shape and fills the stage, in device pixels.
function fitCanvas(width, height) {
  const dpr = window.devicePixelRatio || 1;
  const boxW = Math.max(1, stage.clientWidth * dpr), boxH = Math.max(1, stage.clientHeight * dpr);
  const scale = Math.min(boxW / width, boxH / height, kMaxOutputSide / Math.max(width, height));
  const w = Math.max(1, Math.round(width * scale));
  const h = Math.max(1, Math.round(height * scale));
  if (canvas.width !== w || canvas.height !== h) {
    canvas.width = w;
    canvas.height = h;
  }
}

function frame() {
  requestAnimationFrame(frame);
  if (!fx || fx.lost || !source) return;
  if (source instanceof HTMLVideoElement && source.readyState < 2) return;
  const [w, h] = sourceSize(source);
  if (!w || !h) return;
  fitCanvas(w, h);
  try {
    fx.draw(source, effectTime());
  } catch (e) {
    say(`${sourceName}: ${e.message}. Open another picture or video.`, 'error');
    source = null;
    return;
  }
  if (++framesDrawn === 1) firstFrameAt = performance.now();
  const work = afterDraw;
  afterDraw = [];
  for (const job of work) job();
}

// Runs `job` right after the next frame, while its picture is in the canvas.
const withNextFrame = (job) => new Promise((resolve, reject) => {
  afterDraw.push(() => {
    try {
      resolve(job());
    } catch (e) {
      reject(e);
    }
  });
});

// ---- PNG, recording, gallery ------------------------------------------------

function download(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

const styleName = () => $('style').value.replace(/[^A-Za-z0-9]+/g, '-').toLowerCase();

async function savePng() {
  // Nothing is drawn without an input or a context: the frame would never come.
  if (!source || fx.lost) {
    say('There is no frame to save: ' + (fx.lost ? 'the output is being restored.' : 'open a picture or video.'), 'error');
    return null;
  }
  const blob = await (await withNextFrame(() => new Promise((ok) => canvas.toBlob(ok, 'image/png'))));
  if (!blob) {
    say('The frame could not be saved.', 'error');
    return null;
  }
  download(blob, `rezodi-${styleName()}.png`);
  return blob;
}

let recorder = null;
const recording = { chunks: [], last: null, started: 0, timer: 0 };

function toggleRecording() {
  if (recorder) {
    recorder.stop();
    return;
  }
  if (typeof MediaRecorder === 'undefined' || !canvas.captureStream) {
    say('This browser cannot record the output.', 'error');
    return;
  }
  const stream = canvas.captureStream(30);
  // The input video's sound goes with the picture.
  if (source instanceof HTMLVideoElement && !source.srcObject && source.captureStream && !source.muted) {
    try {
      source.captureStream().getAudioTracks().forEach((t) => stream.addTrack(t));
    } catch {
      // a video without sound, or one the browser will not share
    }
  }
  const audio = stream.getAudioTracks().length > 0;
  const types = audio ? ['video/webm;codecs=vp8,opus', 'video/webm'] : ['video/webm;codecs=vp8', 'video/webm'];
  const mimeType = types.find((t) => MediaRecorder.isTypeSupported(t));
  if (!mimeType) {
    say('This browser cannot record WebM.', 'error');
    return;
  }
  recorder = new MediaRecorder(stream, { mimeType, videoBitsPerSecond: 8e6 });
  recording.chunks = [];
  recorder.ondataavailable = (e) => { if (e.data.size) recording.chunks.push(e.data); };
  recorder.onstop = () => {
    clearInterval(recording.timer);
    stream.getVideoTracks().forEach((t) => t.stop());
    recording.last = new Blob(recording.chunks, { type: 'video/webm' });
    recorder = null;
    $('record').textContent = 'Record';
    $('record').classList.remove('on');
    progress(null);
    download(recording.last, `rezodi-${styleName()}.webm`);
    say(`Recorded ${(recording.last.size / 1e6).toFixed(1)} MB of WebM` + (audio ? ' with sound.' : '.'));
  };
  recorder.start(500);
  recording.started = performance.now();
  $('record').textContent = 'Stop';
  $('record').classList.add('on');
  recording.timer = setInterval(() => {
    const s = Math.floor((performance.now() - recording.started) / 1000);
    progress(0, `Recording ${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`);
    $('progress-bar').removeAttribute('value');
  }, 250);
}

let galleryFx = null;
let galleryBusy = false;

// Every style on the current input with the current controls, as
// rezodi-render --gallery makes it; a second effect on a canvas of its own.
async function showGallery() {
  if (galleryBusy || !source) return;
  galleryBusy = true;
  const box = $('gallery');
  box.hidden = false;
  const tiles = $('tiles');
  tiles.textContent = '';
  try {
    const [w, h] = sourceSize(source);
    const tileW = kGalleryTileWidth, tileH = Math.max(1, Math.round(kGalleryTileWidth * h / w));
    if (!galleryFx) {
      const offscreen = document.createElement('canvas');
      galleryFx = { canvas: offscreen, fx: await createRezodi(offscreen) };
    }
    galleryFx.canvas.width = tileW;
    galleryFx.canvas.height = tileH;
    const g = galleryFx.fx;
    for (const c of controls) {
      const d = defaultText(c);
      if (d !== null && c !== styleControl) g.set(c.name, d);
    }
    for (const [name, value] of settings) if (name !== styleControl.name) g.set(name, value);
    // Cells as large as the default makes them on a 1080p output, as rezodi-render's
    // gallery sizes them, unless "Resolution" was set.
    const resolution = controls.find((c) => c.name === 'Resolution');
    if (resolution && !settings.has(resolution.name)) {
      const rows = Math.round(resolution.default * tileH / 1080);
      g.set(resolution.name, String(Math.min(Math.max(rows, resolution.min), resolution.max)));
    }
    const count = styleControl.labels.length;
    for (let i = 0; i < count; ++i) {
      progress(i / count, `Gallery ${i + 1} of ${count}`);
      g.set(styleControl.name, String(i));
      g.draw(source, effectTime());
      const figure = document.createElement('figure');
      const tile = document.createElement('canvas');
      tile.width = tileW;
      tile.height = tileH;
      tile.getContext('2d').drawImage(galleryFx.canvas, 0, 0);
      const caption = document.createElement('figcaption');
      caption.textContent = `${i}  ${styleControl.labels[i]}`;
      figure.append(tile, caption);
      // A tile is a button: clicked, tapped, or Enter or Space with the focus on it.
      figure.tabIndex = 0;
      figure.setAttribute('role', 'button');
      figure.setAttribute('aria-label', 'Style ' + styleControl.labels[i]);
      const pick = () => {
        $('style').value = styleControl.labels[i];
        change(styleControl.name, styleControl.labels[i]);
        stage.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
      };
      figure.addEventListener('click', pick);
      figure.addEventListener('keydown', (e) => {
        if (e.key !== 'Enter' && e.key !== ' ') return;
        e.preventDefault();
        e.stopPropagation();
        pick();
      });
      tiles.append(figure);
      // Below the output on every screen: brought into view once it has a
      // tile to scroll to, or it seems not to open.
      if (i === 0) box.scrollIntoView({ behavior: 'smooth', block: 'start' });
      await new Promise((ok) => requestAnimationFrame(ok));
    }
  } catch (e) {
    say('The gallery could not be drawn: ' + e.message, 'error');
  } finally {
    progress(null);
    galleryBusy = false;
  }
}

// ---- wiring -------------------------------------------------------------------

function wire() {
  $('open').addEventListener('click', () => $('file').click());
  $('file').addEventListener('change', (e) => {
    openFile(e.target.files[0]);
    e.target.value = '';
  });
  $('camera').addEventListener('click', () => (cameraStream ? (stopCamera(), openSample()) : openCamera()));
  $('facing').addEventListener('change', () => { if (cameraStream) openCamera(); });
  $('sample').addEventListener('click', openSample);
  $('style').addEventListener('change', () => change(styleControl.name, $('style').value));
  $('previous').addEventListener('click', () => stepStyle(-1));
  $('next').addEventListener('click', () => stepStyle(1));
  $('fullscreen').addEventListener('click', toggleFullscreen);
  $('save').addEventListener('click', savePng);
  $('record').addEventListener('click', toggleRecording);
  $('gallery-button').addEventListener('click', showGallery);
  $('gallery-close').addEventListener('click', () => { $('gallery').hidden = true; });
  $('reset').addEventListener('click', () => resetControls(true));
  window.addEventListener('hashchange', () => readAddress());

  document.addEventListener('keydown', (e) => {
    if (e.target.matches('input[type=text], select') || e.ctrlKey || e.metaKey || e.altKey) return;
    const keys = { ArrowRight: () => stepStyle(1), ArrowLeft: () => stepStyle(-1), PageDown: () => stepStyle(1),
                   PageUp: () => stepStyle(-1), f: toggleFullscreen, s: savePng, g: showGallery };
    const act = keys[e.key.length === 1 ? e.key.toLowerCase() : e.key];
    if (!act || (e.target.matches('input[type=range]') && e.key.startsWith('Arrow'))) return;
    e.preventDefault();
    act();
  });

  // A swipe across the output steps the style, as the arrow keys do.
  let touchX = null;
  stage.addEventListener('touchstart', (e) => { touchX = e.touches.length === 1 ? e.touches[0].clientX : null; },
                         { passive: true });
  stage.addEventListener('touchend', (e) => {
    if (touchX === null) return;
    const dx = e.changedTouches[0].clientX - touchX;
    touchX = null;
    if (Math.abs(dx) > 50) stepStyle(dx < 0 ? 1 : -1);
  });

  for (const type of ['dragenter', 'dragover']) {
    stage.addEventListener(type, (e) => {
      e.preventDefault();
      stage.classList.add('dragging');
      $('drop-hint').hidden = false;
    });
  }
  for (const type of ['dragleave', 'drop']) {
    stage.addEventListener(type, () => {
      stage.classList.remove('dragging');
      $('drop-hint').hidden = true;
    });
  }
  stage.addEventListener('drop', (e) => {
    e.preventDefault();
    openFile(e.dataTransfer.files[0]);
  });
  // Dropped anywhere else, a file would replace the page.
  window.addEventListener('dragover', (e) => e.preventDefault());
  window.addEventListener('drop', (e) => e.preventDefault());

  canvas.addEventListener('webglcontextlost', () => say('The GPU dropped the output; restoring it…'));
  canvas.addEventListener('webglcontextrestored', () => {
    refreshControls();
    say('The output was restored.');
    setTimeout(() => { if ($('message').textContent === 'The output was restored.') say(''); }, 2000);
  });
}

function toggleFullscreen() {
  if (document.fullscreenElement) document.exitFullscreen();
  else if (stage.requestFullscreen) stage.requestFullscreen().catch((e) => say('No full screen: ' + e.message, 'error'));
}

async function main() {
  try {
    fx = await createRezodi(canvas);
  } catch (e) {
    say(e.message + '. Try a current Chrome, Edge, Firefox or Safari.', 'error');
    return;
  }
  controls = fx.controls();
  styleControl = controls.find((c) => c.name === 'Style') || controls.find((c) => c.kind === 'option');
  buildControls();
  wire();
  await openSample();
  readAddress();
  requestAnimationFrame(frame);
}

// For tests and for pages that embed this one.
window.rezodiPage = {
  get framesDrawn() { return framesDrawn; },
  get firstFrameAt() { return firstFrameAt; },
  get message() { return $('message').hidden ? '' : $('message').textContent; },
  get fx() { return fx; },
  get recording() { return recording.last; },
  holdTime(seconds) { heldTime = seconds; },
  // A digest (FNV-1a) of the next frame's pixels, and its size.
  digest: () => withNextFrame(() => {
    const gl = canvas.getContext('webgl2');
    const px = new Uint8Array(canvas.width * canvas.height * 4);
    gl.readPixels(0, 0, canvas.width, canvas.height, gl.RGBA, gl.UNSIGNED_BYTE, px);
    let h = 0x811c9dc5;
    for (let i = 0; i < px.length; ++i) h = Math.imul(h ^ px[i], 0x01000193) >>> 0;
    return { hash: h, width: canvas.width, height: canvas.height };
  }),
  openFile,
  savePng,
  showGallery,
  ready: null,
};
window.rezodiPage.ready = main();
