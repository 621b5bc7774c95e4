#version 410 core
// One triangle that covers the viewport, drawn without vertex buffers:
// vertices 0, 1, 2 land at (0, 0), (2, 0), (0, 2) in texture space, so vUV
// runs from 0 to 1 across the viewport and the rest is clipped away.

out vec2 vUV;

void main()
{
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    vUV = p;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
