#version 410 core
// One plane of planar 8-bit YUV for the encoder (top row first) from the
// effect's picture (bottom row first, premultiplied: without its alpha it
// is the picture over black). A chroma sample is the mean of its block.
uniform sampler2D picture;
uniform int height;        // the picture's rows
uniform ivec2 block;       // pixels per sample: (2, 2) for 4:2:0 chroma, else (1, 1)
uniform ivec2 last;        // the picture's last column and row, for odd sizes
uniform vec3 weights;      // R'G'B' to this plane's value
uniform vec2 codes;        // code of the plane's zero, codes per unit

out float value;

void main() {
    ivec2 first = ivec2(gl_FragCoord.xy) * block;
    vec3 sum = vec3(0.0);
    for (int dy = 0; dy < block.y; ++dy)
        for (int dx = 0; dx < block.x; ++dx) {
            ivec2 p = min(first + ivec2(dx, dy), last);
            sum += texelFetch(picture, ivec2(p.x, height - 1 - p.y), 0).rgb;
        }
    float v = dot(weights, sum / float(block.x * block.y));
    value = clamp(floor(codes.x + codes.y * v + 0.5), 0.0, 255.0) / 255.0;
}
