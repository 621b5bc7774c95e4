// The browser build's benchmark, run in the page by bench.mjs: every style's
// frame against a plain WebGL2 copy of the same frame, and rezodi-bench's live
// scenarios, at one output size. A frame is timed from its draw call to the end
// of a one-pixel read-back, which waits for the GPU (a stall no live frame has).
import { createRezodi } from '/rezodi.mjs';

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const n = s.length;
  return n ? (n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2) : NaN;
};
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

function finish(gl) {
  const px = new Uint8Array(4);
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
}

// A plain copy: the source uploaded and drawn by one textured triangle.
function makeCopy(canvas) {
  const gl = canvas.getContext('webgl2', { alpha: true, antialias: false, depth: false, premultipliedAlpha: false });
  const shader = (type, text) => {
    const s = gl.createShader(type);
    gl.shaderSource(s, text);
    gl.compileShader(s);
    return s;
  };
  const program = gl.createProgram();
  gl.attachShader(program, shader(gl.VERTEX_SHADER, `#version 300 es
    out vec2 uv;
    void main() { uv = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2); gl_Position = vec4(uv * 2.0 - 1.0, 0, 1); }`));
  gl.attachShader(program, shader(gl.FRAGMENT_SHADER, `#version 300 es
    precision highp float; uniform sampler2D src; in vec2 uv; out vec4 color;
    void main() { color = texture(src, uv); }`));
  gl.linkProgram(program);
  const texture = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, texture);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
  const vao = gl.createVertexArray();
  let allocated = false;
  // The upload as the module makes it: allocated once, then replaced.
  return (source) => {
    gl.bindTexture(gl.TEXTURE_2D, texture);
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true);
    if (allocated) gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, gl.RGBA, gl.UNSIGNED_BYTE, source);
    else gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, source);
    allocated = true;
    gl.viewport(0, 0, canvas.width, canvas.height);
    gl.useProgram(program);
    gl.bindVertexArray(vao);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    finish(gl);
  };
}

function canvasOf(width, height) {
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  document.body.append(c);
  return c;
}

// Each style's frames and the copy's, interleaved round by round.
export async function styleTimes(source, width, height, frames, warm, rounds) {
  const copy = makeCopy(canvasOf(width, height));
  const canvas = canvasOf(width, height);
  const fx = await createRezodi(canvas);
  const gl = canvas.getContext('webgl2');
  const styles = fx.controls()[0].labels;
  const times = { copy: [] };
  styles.forEach((s) => { times[s] = []; });
  let t = 0;
  const timeFrames = (draw, into) => {
    for (let i = 0; i < warm + frames; ++i) {
      const start = performance.now();
      draw();
      const ms = performance.now() - start;
      if (i >= warm) into.push(ms);
    }
  };
  for (let r = 0; r < rounds; ++r) {
    timeFrames(() => copy(source), times.copy);
    for (let s = 0; s < styles.length; ++s) {
      fx.set('Style', String(s));
      timeFrames(() => { fx.draw(source, (t += 1 / 60)); finish(gl); }, times[styles[s]]);
    }
  }
  fx.dispose();
  const copyMs = median(times.copy);
  const rows = styles.map((s) => ({ style: s, ms: median(times[s]), spread: [quantile(times[s], 0.1), quantile(times[s], 0.9)] }));
  return { copyMs, copySpread: [quantile(times.copy, 0.1), quantile(times.copy, 0.9)], rows };
}

// rezodi-bench's live scenarios: (a) the styles in order, 8 frames each;
// (b) "Custom" with "Mode" stepped one value per frame; (c) two styles
// alternated every 4 frames; (d) four layers switched together. Every frame
// timed; a look's held frames (drawn still after the rounds) are its yardstick.
export async function liveScenarios(source, width, height, rounds) {
  const results = [];
  const scenario = async (id, title, layers, looks, segments) => {
    const effects = [];
    for (let i = 0; i < layers; ++i) {
      const canvas = canvasOf(width, height);
      effects.push({ fx: await createRezodi(canvas), gl: canvas.getContext('webgl2') });
    }
    let t = 0;
    const draw = () => {
      const start = performance.now();
      t += 1 / 60;
      for (const e of effects) e.fx.draw(source, t);
      for (const e of effects) finish(e.gl);
      return performance.now() - start;
    };
    const apply = (look) => { for (const e of effects) for (const [k, v] of look.settings) e.fx.set(k, v); };
    // Lead-in: the first frame of an instance (its targets and grid passes) is not a switch.
    apply({ settings: [['Style', 'Custom'], ['Mix', '0.5']] });
    for (let i = 0; i < 10; ++i) draw();
    apply({ settings: [['Mix', '1']] });
    const frames = [];
    const seen = new Set();
    const firstVisits = [];
    for (const [look, count] of segments) {
      apply(looks[look]);
      for (let i = 0; i < count; ++i) {
        const ms = draw();
        frames.push({ look, ms, revisit: seen.has(look) });
        if (i === 0 && !seen.has(look)) firstVisits.push({ look, ms });
      }
      seen.add(look);
    }
    const held = looks.map((look) => {
      apply(look);
      for (let i = 0; i < 3; ++i) draw();
      const ms = [];
      for (let i = 0; i < 8; ++i) ms.push(draw());
      return median(ms);
    });
    // Each frame over its look's held frame; the dearest one.
    const ratios = frames.map((f) => f.ms / held[f.look]);
    const worst = frames.reduce((w, f, i) => (ratios[i] > w.ratio ? { ratio: ratios[i], ms: f.ms, look: looks[f.look].name } : w),
                                { ratio: 0 });
    const all = frames.map((f) => f.ms);
    // Frames of looks drawn before: what a performer meets once each look was built.
    const laterRatios = ratios.filter((_, i) => frames[i].revisit);
    results.push({
      id, title, layers, frames: frames.length,
      medianMs: median(all), p95Ms: quantile(all, 0.95), maxMs: Math.max(...all),
      heldMedianMs: median(held),
      worstFirstVisit: firstVisits.reduce((w, v) => (v.ms > w.ms ? { ms: v.ms, look: looks[v.look].name } : w), { ms: 0 }),
      worstRatio: worst, worstLaterRatio: laterRatios.length ? Math.max(...laterRatios) : NaN,
    });
    for (const e of effects) e.fx.dispose();
  };

  const probe = await createRezodi(canvasOf(1, 1));
  const controls = probe.controls();
  probe.dispose();
  const styles = controls.find((c) => c.name === 'Style').labels;
  const modes = controls.find((c) => c.name === 'Mode').labels;
  const styleLooks = styles.map((s) => ({ name: s, settings: [['Style', s]] }));
  const inOrder = (n, frames) => {
    const out = [];
    for (let r = 0; r < rounds; ++r) for (let i = 0; i < n; ++i) out.push([i, frames]);
    return out;
  };
  await scenario('a', 'the styles in order, 8 frames each', 1, styleLooks, inOrder(styles.length, 8));
  await scenario('b', 'Style "Custom", "Mode" stepped one value per frame', 1,
                 modes.map((m) => ({ name: 'Custom: ' + m, settings: [['Style', 'Custom'], ['Mode', m]] })),
                 inOrder(modes.length, 1));
  const pair = [];
  for (let f = 0; f < 120; f += 4) pair.push([(f / 4) % 2, 4]);
  await scenario('c', 'two styles alternated every 4 frames', 1, styleLooks.slice(0, 2), pair);
  await scenario('d', 'four layers (four canvases) switched together, 8 frames per style', 4, styleLooks,
                 styles.map((_, i) => [i, 8]));
  return results;
}
