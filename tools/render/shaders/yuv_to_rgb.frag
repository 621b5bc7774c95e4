#version 410 core
// Planar 8-bit YUV as the decoder wrote it (top row first) into the effect's
// input texture (bottom row first), opaque. Each chroma sample covers its
// whole block of luma pixels, as ffmpeg's own unscaled conversion does.
uniform sampler2D planeY;
uniform sampler2D planeU;
uniform sampler2D planeV;
uniform int height;         // the picture's rows
uniform ivec2 chromaShift;  // (1, 1) for 4:2:0, (0, 0) for 4:4:4
uniform vec2 lumaRange;     // code of black, codes from black to white
uniform float chromaScale;  // codes from the middle to the edge, times two
uniform mat3 toRgb;         // (Y', Cb, Cr) to R'G'B'

out vec4 colour;

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    p.y = height - 1 - p.y;
    ivec2 c = p >> chromaShift;
    vec3 codes = 255.0 * vec3(texelFetch(planeY, p, 0).r, texelFetch(planeU, c, 0).r, texelFetch(planeV, c, 0).r);
    vec3 yuv = vec3((codes.x - lumaRange.x) / lumaRange.y, (codes.yz - 128.0) / chromaScale);
    colour = vec4(clamp(toRgb * yuv, 0.0, 1.0), 1.0);
}
