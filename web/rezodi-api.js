// The module's public interface, appended to Emscripten's loader: createRezodi
// makes one effect on a canvas; every call goes to the plug-in's own code in
// rezodi.wasm. See docs/web.md.

// The size of a drawable source, whichever kind it is.
function rezodiSourceSize(source) {
  if (!source) return [0, 0];
  if (typeof HTMLVideoElement !== 'undefined' && source instanceof HTMLVideoElement)
    return [source.videoWidth, source.videoHeight];
  if (typeof HTMLImageElement !== 'undefined' && source instanceof HTMLImageElement)
    return [source.naturalWidth, source.naturalHeight];
  if (typeof VideoFrame !== 'undefined' && source instanceof VideoFrame)
    return [source.displayWidth, source.displayHeight];
  return [source.width | 0, source.height | 0];
}

export async function createRezodi(canvas, options = {}) {
  if (!canvas || typeof canvas.getContext !== 'function')
    throw new Error('createRezodi needs a canvas element');
  // Asked before the module loads, so that a browser without WebGL2 hears so at once.
  const probe = (typeof OffscreenCanvas !== 'undefined') ? new OffscreenCanvas(1, 1) : document.createElement('canvas');
  if (!probe.getContext('webgl2'))
    throw new Error('This browser offers no WebGL2, which the effect needs');
  const module = await loadRezodiModule(options.locateFile ? { locateFile: options.locateFile } : {});
  module.rezodiCanvas = canvas;
  const error = () => module.UTF8ToString(module._rezodi_error());
  if (!module._rezodi_create()) throw new Error(error());
  // The context the module made; asked again, the canvas answers the same one.
  const context = canvas.getContext('webgl2');

  let disposed = false;
  let lost = false;
  const alive = () => {
    if (disposed) throw new Error('this effect has been disposed');
  };
  const onLost = (event) => {
    event.preventDefault();  // lets the browser restore the context
    if (!lost && !disposed) module._rezodi_lose();
    module.rezodiFlip = null;  // objects of the lost context
    lost = true;
  };
  const onRestored = () => {
    lost = false;
    if (!disposed && !module._rezodi_restore()) console.error('rezodi: ' + error());
  };
  canvas.addEventListener('webglcontextlost', onLost);
  canvas.addEventListener('webglcontextrestored', onRestored);

  const fx = {
    // Every control as the plug-in's parameter records give it.
    controls() {
      alive();
      return JSON.parse(module.UTF8ToString(module._rezodi_controls()));
    },
    // The table `rezodi-render --list` prints, from the same records.
    listing() {
      alive();
      return module.UTF8ToString(module._rezodi_listing());
    },
    // NAME and VALUE as `rezodi-render --set "NAME=VALUE"` takes them.
    set(name, value) {
      alive();
      const text = typeof value === 'boolean' ? (value ? 'on' : 'off') : String(value);
      if (!module.ccall('rezodi_set', 'number', ['string', 'string'], [String(name), text]))
        throw new Error(error());
    },
    // One frame of `source` at effect time `time` seconds, at the canvas's size.
    // Answers false while the context is lost (nothing to draw into).
    draw(source, time) {
      alive();
      // The loss event comes a moment after the loss itself.
      if (!lost && context.isContextLost()) onLost({ preventDefault() {} });
      if (lost) return false;
      const [width, height] = rezodiSourceSize(source);
      if (!(width > 0 && height > 0)) throw new Error('the source has no picture yet (size 0)');
      module.rezodiSource = source;
      module.rezodiUploadError = '';
      const ok = module._rezodi_frame(width, height, Number(time), canvas.width, canvas.height);
      module.rezodiSource = null;
      if (!ok) {
        const why = error();
        throw new Error(module.rezodiUploadError ? why + ': ' + module.rezodiUploadError : why);
      }
      return true;
    },
    get lost() {
      return lost || context.isContextLost();
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      canvas.removeEventListener('webglcontextlost', onLost);
      canvas.removeEventListener('webglcontextrestored', onRestored);
      module._rezodi_dispose();
      module.rezodiCanvas = null;
    },
  };
  return fx;
}
