// Pixel comparison in the page: the effect's frame (read back from the
// canvas, top row first) against a PNG decoded by the browser.
window.readCanvas = function (canvas) {
  const gl = canvas.getContext('webgl2');
  const w = canvas.width, h = canvas.height;
  const bottomUp = new Uint8Array(w * h * 4);
  gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, bottomUp);
  const top = new Uint8Array(w * h * 4);  // rows of the PNG order
  for (let y = 0; y < h; ++y) top.set(bottomUp.subarray((h - 1 - y) * w * 4, (h - y) * w * 4), y * w * 4);
  return top;
};

window.loadPicture = async function (url) {
  const picture = new Image();
  picture.src = url;
  await picture.decode();
  return picture;
};

window.decodePng = async function (url) {
  const bitmap = await createImageBitmap(await (await fetch(url)).blob(),
                                         { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  const c = new OffscreenCanvas(bitmap.width, bitmap.height);
  const g = c.getContext('2d');
  g.drawImage(bitmap, 0, 0);
  return { width: bitmap.width, height: bitmap.height, data: g.getImageData(0, 0, bitmap.width, bitmap.height).data };
};

// Mean absolute difference over RGB (0..1), and the share of pixels with a
// channel off by more than `step` levels of 255.
window.difference = function (a, b, step) {
  let sum = 0, off = 0;
  const n = a.length / 4;
  for (let i = 0; i < a.length; i += 4) {
    let worst = 0;
    for (let k = 0; k < 3; ++k) {
      const d = Math.abs(a[i + k] - b[i + k]);
      sum += d;
      if (d > worst) worst = d;
    }
    if (worst > step) ++off;
  }
  return { mean: sum / (3 * n * 255), off: off / n };
};
