#!/usr/bin/env bash
# Checks that a Windows DLL exports exactly plugMain and SetLogCallback and
# imports nothing but opengl32 and system DLLs.
set -euo pipefail
dll=${1:?usage: check-dll-exports.sh TarvixRezodi.dll}
dump=$(x86_64-w64-mingw32-objdump -p "$dll")
exports=$(printf '%s\n' "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/{on=1;next} on&&/^[[:space:]]*\[/{print $NF} on&&/^$/{on=0}' | sort | tr '\n' ' ')
if [ "$exports" != "SetLogCallback plugMain " ]; then
  echo "check-dll-exports: expected exports 'SetLogCallback plugMain', found '$exports'" >&2
  exit 1
fi
imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/{print tolower($3)}' | sort -u | tr '\n' ' ')
for dllname in $imports; do
  case "$dllname" in
    opengl32.dll|kernel32.dll|msvcrt.dll|user32.dll|gdi32.dll|advapi32.dll|api-ms-win-*) ;;
    *) echo "check-dll-exports: unexpected import $dllname" >&2; exit 1 ;;
  esac
done
echo "check-dll-exports: $dll exports plugMain and SetLogCallback only; imports: $imports"
