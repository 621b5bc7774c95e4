#!/usr/bin/env bash
# Checks that the documents still describe the tree: every relative link
# (and its #anchor) leads somewhere, every `make TARGET` is a target, every
# option of a rezodi-render example (a code span or a line of a code block)
# is one the tool knows, and the named workarounds in the code and the list
# in docs/drivers.md are the same names.
# Run by the test suite as docs.check.
#
# Usage: tools/check-docs.sh SOURCE_DIR RENDER_TOOL
# One line when all hold; each fault on a line of its own and exit status 1 if not.
set -euo pipefail

tool="check-docs"
src="${1:-}"
render="${2:-}"
if [[ -z "$src" || ! -d "$src" || -z "$render" || ! -x "$render" ]]; then
    echo "usage: $tool SOURCE_DIR RENDER_TOOL" >&2
    exit 2
fi
cd "$src"

shopt -s nullglob
pages=(README.md docs/*.md dist/*.md)
faults=0
fault() {
    echo "$tool: $*"
    faults=$((faults + 1))
}

# A heading's anchor as Markdown renderers make it: lower case, punctuation
# dropped, spaces as dashes.
anchors() {
    grep -E '^#+ ' "$1" | sed -E 's/^#+ +//' | tr '[:upper:]' '[:lower:]' |
        sed -E 's/[^a-z0-9 _-]//g; s/ /-/g'
}

for page in "${pages[@]}"; do
    dir=$(dirname "$page")
    while IFS= read -r link; do
        [[ "$link" == *://* || "$link" == mailto:* ]] && continue
        path="${link%%#*}"
        anchor=""
        [[ "$link" == *#* ]] && anchor="${link#*#}"
        target="$page"
        [[ -n "$path" ]] && target="$dir/$path"
        if [[ ! -e "$target" ]]; then
            fault "$page: link to $link: no such file"
        elif [[ -n "$anchor" && "$target" == *.md ]] && ! anchors "$target" | grep -qxF -- "$anchor"; then
            fault "$page: link to $link: no such heading"
        fi
    done < <(grep -oE '\]\([^) ]+\)' "$page" | sed -E 's/^\]\(//; s/\)$//')
done

targets=$(make -s --no-print-directory help | awk '{ print $2 }')
for page in "${pages[@]}"; do
    while IFS= read -r target; do
        grep -qxF -- "$target" <<<"$targets" || fault "$page: make $target: no such target (make help)"
    done < <(grep -oE '`make [a-z0-9-]+' "$page" | sed -E 's/^`make //' | sort -u)
done

usage=$("$render" --help)
for page in "${pages[@]}"; do
    while IFS= read -r option; do
        grep -qE -- "(^|[ ,])$option([ ,=]|\$)" <<<"$usage" || fault "$page: rezodi-render $option: not in --help"
    done < <(grep -oE '`rezodi-render [^`]*`|^ *rezodi-render .*$' "$page" | grep -oE '(^| )--?[a-z][a-z0-9-]*' |
                 sed 's/^ //' | sort -u)
done

# Workarounds are named in a comment ("Workaround NAME", the name perhaps
# quoted) where they apply, and listed as "| `NAME` |" rows in docs/drivers.md.
code=()
for place in Makefile mk cmake host fx dither tools tests bench web; do [[ -e "$place" ]] && code+=("$place"); done
named=$(grep -rhoE 'Workaround ["`]?[a-z0-9]+(-[a-z0-9]+)+' "${code[@]}" | sed -E 's/^Workaround ["`]?//' | sort -u)
listed=$(grep -oE '^\| `[a-z0-9]+(-[a-z0-9]+)+` \|' docs/drivers.md | sed -E 's/^\| `//; s/` \|$//' | sort -u)
while IFS= read -r name; do
    [[ -n "$name" ]] && fault "workaround $name: named in the code, not listed in docs/drivers.md"
done < <(comm -23 <(echo "$named") <(echo "$listed"))
while IFS= read -r name; do
    [[ -n "$name" ]] && fault "workaround $name: listed in docs/drivers.md, named nowhere in the code"
done < <(comm -13 <(echo "$named") <(echo "$listed"))

if ((faults > 0)); then
    echo "$tool: $faults fault(s)"
    exit 1
fi
echo "$tool: ${#pages[@]} pages, their links, make targets, rezodi-render options and $(wc -l <<<"$named") named workarounds agree with the tree"
