#!/bin/sh
# usage: check-layer-symbols.sh NM LAYER_TABLE LIBRARY_PATTERN HEADER_PATTERN
#
# The downward flow, read from the static libraries themselves. A library
# may need (have undefined) only symbols that it defines itself or that the
# libraries of the subsystems it may use define (cmake/layers.txt), and only
# those that a header of that subsystem declares:
#   - a symbol that another subsystem's library defines (the shell's, say,
#     needed by the scene engine) is a call upward or sideways;
#   - a symbol of a subsystem it may use that no header of that subsystem
#     declares was reached through a declaration written by hand, which
#     the include rules cannot see.
# Either fails the check, with the symbol and both libraries.
#
# LIBRARY_PATTERN names each subsystem's library, HEADER_PATTERN its folder
# of headers, with % in place of the subsystem's name (build/libvantry_%.a,
# src/%). Lines of the table are "name: use use ..."; '#' starts a comment.
set -eu
nm=$1
table=$2
library_pattern=$3
header_pattern=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

named() { printf '%s\n' "$1" | sed "s|%|$2|"; }
demangle() { if command -v c++filt > /dev/null; then c++filt; else cat; fi; }

layers=$(sed -n 's/^\([a-z_][a-z_]*\):.*/\1/p' "$table")
for name in $layers; do
    library=$(named "$library_pattern" "$name")
    if [ ! -f "$library" ]; then
        echo "check-layer-symbols: no library $library for the subsystem $name" >&2
        exit 2
    fi
    "$nm" -g --defined-only "$library" | awk 'NF >= 3 { print $3 }' | sort -u > "$work/$name.defined"
    "$nm" -u "$library" | awk 'NF >= 1 && $NF !~ /:$/ { print $NF }' | sort -u > "$work/$name.undefined"
    # What the library needs from elsewhere.
    comm -23 "$work/$name.undefined" "$work/$name.defined" > "$work/$name.needed"
done

failed=0
for name in $layers; do
    uses=$(sed -n "s/^$name:\(.*\)/\1/p" "$table")
    for other in $layers; do
        [ "$other" = "$name" ] && continue
        comm -12 "$work/$name.needed" "$work/$other.defined" | demangle > "$work/found"
        [ -s "$work/found" ] || continue
        case " $uses " in
        *" $other "*)
            # Allowed: each name must stand in a header of the subsystem.
            headers=$(named "$header_pattern" "$other")
            : > "$work/undeclared"
            while IFS= read -r symbol; do
                # The name without parameters, template arguments, return
                # type and scope: "void a::b<int>(int)" -> "b".
                id=$(printf '%s\n' "$symbol" |
                    sed -e 's/\[abi:[a-z0-9]*\]//g' \
                        -e 's/^\(vtable\|typeinfo name\|typeinfo\|VTT\|guard variable\) for //' \
                        -e 's/(.*$//' -e ':a' -e 's/<[^<>]*>//g' -e 'ta' \
                        -e 's/^.* //' -e 's/^.*:://')
                if ! cat "$headers"/*.h "$headers"/*.inc 2> /dev/null | grep -qw -- "$id"; then
                    printf '%s\n' "$symbol" >> "$work/undeclared"
                fi
            done < "$work/found"
            if [ -s "$work/undeclared" ]; then
                echo "check-layer-symbols: $(named "$library_pattern" "$name") ($name) needs symbols of $other that no header in $headers declares (a declaration written by hand):" >&2
                sed 's/^/    /' "$work/undeclared" >&2
                failed=1
            fi
            ;;
        *)
            echo "check-layer-symbols: $(named "$library_pattern" "$name") ($name) needs symbols that $(named "$library_pattern" "$other") ($other) defines, and $name may not use $other:" >&2
            sed 's/^/    /' "$work/found" >&2
            failed=1
            ;;
        esac
    done
done
exit $failed
