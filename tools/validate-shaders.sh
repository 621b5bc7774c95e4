#!/usr/bin/env bash
# Compiles with glslangValidator every shader text in a folder, as written by
# the tool shader_sources: each program the effect builds (the general build
# and the build of every look) and the common library alone, since every
# function in it must compile. Run by the test suite as shaders.validate.
#
# Usage: tools/validate-shaders.sh FOLDER
# One line when all pass; the failing files' errors and exit status 1 if not.
set -euo pipefail

tool="validate-shaders"
shader_dir="${1:-}"

if ! command -v glslangValidator >/dev/null 2>&1; then
    echo "$tool: glslangValidator not found (Debian package glslang-tools)" >&2
    exit 2
fi
if [[ -z "$shader_dir" || ! -d "$shader_dir" ]]; then
    echo "usage: $tool FOLDER (a folder of complete shader texts)" >&2
    exit 2
fi

shopt -s nullglob
files=("$shader_dir"/*.vert "$shader_dir"/*.frag)
if [[ ${#files[@]} -eq 0 ]]; then
    echo "$tool: no shader sources in $shader_dir" >&2
    exit 1
fi
# One run for all: the validator compiles each file on its own, naming each
# before its errors.
if ! log="$(glslangValidator "${files[@]}" 2>&1)"; then
    printf '%s\n' "$log" | grep -B1 -A3 'ERROR' >&2 || printf '%s\n' "$log" >&2
    echo "$tool: FAIL among ${#files[@]} shader texts in $shader_dir" >&2
    exit 1
fi
echo "$tool: ok   ${#files[@]} shader texts in $shader_dir"
