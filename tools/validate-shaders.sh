#!/usr/bin/env bash
# Compiles every shader source of the effect with glslangValidator as the
# shader builder would see it: the common library pasted over the first
# "//#include common". The library is also checked alone, wrapped in a
# version line and an empty main, since every function in it must compile.
#
# Usage: tools/validate-shaders.sh [shader-folder]   (default: dither/shaders)
# Prints one line per file; exits non-zero when any file fails.
set -euo pipefail

tool="validate-shaders"
script_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
shader_dir="${1:-$script_dir/../dither/shaders}"
marker='//#include common'

if ! command -v glslangValidator >/dev/null 2>&1; then
    echo "$tool: glslangValidator not found (Debian package glslang-tools)" >&2
    exit 2
fi
if [[ ! -d "$shader_dir" ]]; then
    echo "$tool: no shader folder at $shader_dir" >&2
    exit 2
fi

tmp_dir="$(mktemp -d)"
trap 'rm -rf "$tmp_dir"' EXIT

# Reads a whole file into the named variable, keeping trailing line breaks
# (command substitution alone would strip them).
read_file() {
    local text
    text="$(cat "$2"; printf x)"
    printf -v "$1" '%s' "${text%x}"
}

common=""
have_common=0
if [[ -f "$shader_dir/common.glsl" ]]; then
    read_file common "$shader_dir/common.glsl"
    have_common=1
fi

failures=0
total=0

# check NAME FILE: validates FILE (already expanded) and prints NAME's line;
# the validator's log goes to stderr on failure.
check() {
    local log
    total=$((total + 1))
    if log="$(glslangValidator "$2" 2>&1)"; then
        echo "$tool: ok   $1"
    else
        echo "$tool: FAIL $1"
        printf '%s\n' "$log" >&2
        failures=$((failures + 1))
    fi
}

if [[ $have_common -eq 1 ]]; then
    printf '#version 410 core\n%s\nvoid main() {}\n' "$common" > "$tmp_dir/common.glsl.frag"
    check common.glsl "$tmp_dir/common.glsl.frag"
fi

shopt -s nullglob
for file in "$shader_dir"/*.vert "$shader_dir"/*.frag; do
    name="$(basename "$file")"
    read_file src "$file"
    if [[ "$src" == *"$marker"* ]]; then
        if [[ $have_common -eq 0 ]]; then
            echo "$tool: FAIL $name (includes common, but common.glsl is missing)"
            failures=$((failures + 1))
            total=$((total + 1))
            continue
        fi
        # Only the first occurrence is replaced; the line break after it stays.
        src="${src%%"$marker"*}${common}${src#*"$marker"}"
    fi
    printf '%s' "$src" > "$tmp_dir/$name"
    check "$name" "$tmp_dir/$name"
done

if [[ $total -eq 0 ]]; then
    echo "$tool: no shader sources in $shader_dir" >&2
    exit 1
fi
if [[ $failures -gt 0 ]]; then
    echo "$tool: $failures of $total failed" >&2
    exit 1
fi
