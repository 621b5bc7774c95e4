#version 410 core
//#include common

// Streak strength per cell: how strongly the cell hangs in a drip below a
// bright cell of its column. Output (strength, 0, 0, 1), strength in [0, 1).

in vec2 vUV;
out vec4 fragColor;

uniform sampler2D uCell;   // cell texture: straight colour, alpha = coverage
uniform vec2 uGrid;        // columns, rows
uniform float uMelt;       // scales the streak length
uniform float uTime;       // drives the flicker

void main()
{
    vec2 cell = floor(vUV * uGrid);
    float col = cell.x;

    // Each column has its own fixed length, 0.15 to 0.70 of the grid height.
    float len = uMelt * uGrid.y * (0.15 + 0.55 * hash12(vec2(col, 3.0)));

    // 28 samples spread over the length above the cell; weaker further up.
    float best = 0.0;
    for (int i = 1; i <= 28; ++i) {
        float k = float(i) / 28.0;
        float dy = k * len;
        vec2 c = vec2(col, cell.y + dy);
        if (c.y >= uGrid.y)
            break; // above the top row, and every later sample lies higher
        vec4 s = texelFetch(uCell, ivec2(c), 0);
        float L = luma(s.rgb) * s.a;
        float v = smoothstep(0.38, 0.85, L) * (1.0 - k * k * 0.7);
        best = max(best, v);
    }

    // Streaks pulse in place between half and full strength.
    best *= 0.75 + 0.25 * sin(uTime * 3.0 + col * 1.37);

    fragColor = vec4(best, 0.0, 0.0, 1.0);
}
