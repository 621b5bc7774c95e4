#version 410 core

// "Mix" at 0: the untouched input, read exactly as the main pass reads it
// when it blends, so the picture is the same to the bit while the cell,
// melt and main passes are not drawn at all.

in vec2 vUV;
out vec4 fragColor;

uniform sampler2D uIn;  // host input, premultiplied
uniform vec2 uMaxUV;    // picture extent inside the input texture

void main()
{
    vec2 halfTexel = 0.5 / vec2(textureSize(uIn, 0));
    fragColor = texture(uIn, clamp(vUV * uMaxUV, halfTexel, uMaxUV - halfTexel));
}
