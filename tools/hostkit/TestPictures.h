// Pictures made in code for our tests and tools, named by what they put in
// front of the effect. All are straight colour unless they say otherwise, in
// the bottom-up float layout of Image; toBytes (Image.h) gives the RGBA8
// bytes of an 8-bit texture. Each is deterministic: the same call gives the
// same values on every machine.
#pragma once

#include "tools/hostkit/Image.h"

#include <string>
#include <vector>

namespace hostkit::pictures {

// Every pixel (r, g, b, a), as given.
Image uniform(int w, int h, float r, float g, float b, float a = 1.0f);
// Every pixel the grey `value` at `alpha`, premultiplied.
Image uniformGrey(int w, int h, float value, float alpha = 1.0f);

// Black and white squares of `square` pixels, white in the bottom-left corner.
Image checkerboard(int w, int h, int square);
// Black, with a white rectangle over columns x0 .. x1 - 1 and rows y0 .. y1 - 1.
Image whiteRectangleOnBlack(int w, int h, int x0, int y0, int x1, int y1);
// Grey from 0 in the bottom row to 1 in the top row.
Image greyRampUp(int w, int h);
// Columns of `columnWidth` pixels, column n in the grey greys[n].
Image greyColumns(int w, int h, const std::vector<float>& greys, int columnWidth);
// Red 1; green rises across and blue up, from 0.1 to 0.75 at the pixel
// centres, so every column and every row has a colour of its own.
Image positionRamps(int w, int h);

// Premultiplied, with colour, alpha and detail varying from pixel to pixel.
Image busyTranslucent(int w, int h);
// Every channel of every pixel a value of its own, 0 .. 1 in steps of 0.01;
// alpha 1. No two neighbours alike, so no cell is uniform.
Image scrambled(int w, int h);
// Premultiplied: brightness ramps across, hue down, alpha 1 or 0.5 in bands,
// so every look finds dark, light, red and half-transparent cells.
Image rampsWithTranslucentBands(int w, int h);
// Smooth ramps across (red) and up (green) and an 8-pixel checker in blue,
// all on 8-bit values, so an 8-bit file or texture holds it exactly. With
// `alphaThirds`: the left third transparent (its colour kept), the middle
// half covered.
Image rampsOn8BitValues(int w, int h, bool alphaThirds);
// Red ramps across, green up, blue hashed from position and `seed`: detail in
// every channel, and a different picture for each seed. 8-bit values.
Image detailInEveryChannel(int w, int h, int seed);

// Red ramps across, green up and blue down the diagonal, with a 10-pixel
// checker (grey 24 and 232) over columns 20 .. 119 and rows 20 .. 89 and a
// yellow disc of radius 55 around (230, 120): smooth ramps, hard edges and a
// curve, made with integer arithmetic only, so every build of every system
// starts from the same bytes. Opaque; 320 x 200 shows all of it; w and h
// at least 2.
Image rampsCheckerAndDisc(int w, int h);
// Premultiplied: sine waves in every channel, bright blocks in the upper half
// (they start melt streaks), one red block (for the looks that keep reds)
// and a band along the left edge fading to transparent. 8-bit values. Its
// sines come from the C library, so another system's may differ by a step.
Image wavesBlocksAndFadingEdge(int w, int h);

// A deterministic stand-in for a photograph: sky, sun, a red disc, textured
// ground, stripes and a grey ramp along the bottom.
Image photoStandIn(int w, int h);
// The first PNG file (by name) in `folder` at its own size when there is one,
// else photoStandIn(w, h).
Image samplePhoto(const std::string& folder, int w, int h);

}  // namespace hostkit::pictures
