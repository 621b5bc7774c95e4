#!/usr/bin/env bash
# Compiles with glslangValidator every shader text in each folder given, as
# written by the tool shader_sources: each program the effect builds (the
# general build and the build of every look) and the common library alone,
# since every function in it must compile. The validator takes each text's
# dialect from its version line: GLSL 4.10 core for desktop drivers, GLSL ES
# 3.00 for WebGL2 (shader_sources's "es" subfolder). Run by the test suite as
# shaders.validate.
#
# Usage: tools/validate-shaders.sh FOLDER...
# One line per folder when all pass; the failing files' errors and exit status 1 if not.
set -euo pipefail

tool="validate-shaders"

if ! command -v glslangValidator >/dev/null 2>&1; then
    echo "$tool: glslangValidator not found (Debian package glslang-tools)" >&2
    exit 2
fi
if [[ $# -eq 0 ]]; then
    echo "usage: $tool FOLDER... (folders of complete shader texts)" >&2
    exit 2
fi

shopt -s nullglob
status=0
for shader_dir in "$@"; do
    if [[ ! -d "$shader_dir" ]]; then
        echo "$tool: not a folder: $shader_dir" >&2
        exit 2
    fi
    files=("$shader_dir"/*.vert "$shader_dir"/*.frag)
    if [[ ${#files[@]} -eq 0 ]]; then
        echo "$tool: no shader sources in $shader_dir" >&2
        status=1
        continue
    fi
    # One run per folder: the validator compiles each file on its own, naming
    # each before its errors.
    if ! log="$(glslangValidator "${files[@]}" 2>&1)"; then
        printf '%s\n' "$log" | grep -B1 -A3 'ERROR' >&2 || printf '%s\n' "$log" >&2
        echo "$tool: FAIL among ${#files[@]} shader texts in $shader_dir" >&2
        status=1
        continue
    fi
    echo "$tool: ok   ${#files[@]} shader texts in $shader_dir ($(head -n1 "${files[0]}"))"
done
exit $status
