#!/usr/bin/env bash
# Checks that a Windows DLL exports exactly plugMain and SetLogCallback (with
# --frei0r: the frei0r filter's f0r_* functions) and imports nothing but
# opengl32 and system DLLs.
set -euo pipefail
export LC_ALL=C  # export names sorted by byte
FREI0R_EXPORTS="f0r_construct f0r_deinit f0r_destruct f0r_get_param_info f0r_get_param_value f0r_get_plugin_info f0r_init f0r_set_param_value f0r_update f0r_update2"
expected="SetLogCallback plugMain "
if [ "${1:-}" = --frei0r ]; then
  expected="$FREI0R_EXPORTS "
  shift
fi
dll=${1:?usage: check-dll-exports.sh [--frei0r] TarvixRezodi.dll}
dump=$(x86_64-w64-mingw32-objdump -p "$dll")
exports=$(printf '%s\n' "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/{on=1;next} on&&/^[[:space:]]*\[/{print $NF} on&&/^$/{on=0}' | sort | tr '\n' ' ')
if [ "$exports" != "$expected" ]; then
  echo "check-dll-exports: expected exports '${expected% }', found '${exports% }'" >&2
  exit 1
fi
imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/{print tolower($3)}' | sort -u | tr '\n' ' ')
for dllname in $imports; do
  case "$dllname" in
    opengl32.dll|kernel32.dll|msvcrt.dll|user32.dll|gdi32.dll|advapi32.dll|api-ms-win-*) ;;
    *) echo "check-dll-exports: unexpected import $dllname" >&2; exit 1 ;;
  esac
done
echo "check-dll-exports: $dll exports ${expected% } only; imports: $imports"
