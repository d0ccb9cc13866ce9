#!/usr/bin/env bash
# Encodes named clips with named settings and prints, per clip and setting: frames, fps, kb/s,
# Y/U/V PSNR and the time split between analysis, entropy coding and filtering.
#
#   bench/bench.sh [-e path/to/ovra] [-c clip.y4m]... [-s name]... [-- extra ovra options]
#
# Clips default to the repo's clip plus every .y4m in ../shared/media when that folder exists.
# Settings: intra (--keyint 1 --no-lft --no-sao), intra-filters (--keyint 1), default (none).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
encoder="$top/build/ovra"
clips=()
settings=()
while [ $# -gt 0 ]; do
    case "$1" in
        -e) encoder=$2; shift 2 ;;
        -c) clips+=("$2"); shift 2 ;;
        -s) settings+=("$2"); shift 2 ;;
        --) shift; break ;;
        *) echo "unknown argument $1" >&2; exit 1 ;;
    esac
done
extra=("$@")

if [ ${#clips[@]} -eq 0 ]; then
    clips=("$top"/clips/*.y4m)
    if [ -d "$top/../shared/media" ]; then
        clips+=("$top"/../shared/media/*.y4m)
    fi
fi
[ ${#settings[@]} -gt 0 ] || settings=(intra intra-filters)

options_of() {
    case "$1" in
        intra) echo "--keyint 1 --no-lft --no-sao" ;;
        intra-filters) echo "--keyint 1" ;;
        default) echo "" ;;
        *) echo "unknown setting $1" >&2; exit 1 ;;
    esac
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "cores: $(nproc)"
printf '%-40s %-14s %6s %8s %10s %7s %7s %7s  %s\n' clip setting frames fps kb/s Y U V "analysis/entropy/filter"
for clip in "${clips[@]}"; do
    for setting in "${settings[@]}"; do
        # shellcheck disable=SC2046
        "$encoder" "$clip" -o "$work/out.hevc" --no-progress $(options_of "$setting") "${extra[@]}" \
            2>"$work/stderr" || { echo "$(basename "$clip") $setting: encoder failed" >&2; continue; }
        read -r frames fps kbps < <(awk '/^encoded/ { gsub(/[()]/, ""); print $2, $6, $8 }' "$work/stderr")
        read -r y u v < <(awk '/global:/ { for (i = 1; i <= NF; i++) { if ($i ~ /^Y:/) y = substr($i, 3);
            if ($i ~ /^U:/) u = substr($i, 3); if ($i ~ /^V:/) v = substr($i, 3) } } END { print y, u, v }' "$work/stderr")
        split=$(awk -F': ' '/time split/ { print $NF }' "$work/stderr")
        printf '%-40s %-14s %6s %8s %10s %7s %7s %7s  %s\n' "$(basename "$clip")" "$setting" \
            "${frames:--}" "${fps:--}" "${kbps:--}" "${y:--}" "${u:--}" "${v:--}" "${split:--}"
    done
done
