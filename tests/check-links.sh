#!/bin/sh
# SPDX-License-Identifier: MIT
# Fails unless every program given needs nothing but the C library at run
# time: no shared library other than libc and the loader, no C++ runtime
# symbols, and no static constructors.
status=0
for prog in "$@"; do
    needed=$(readelf -d "$prog" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    for lib in $needed; do
        case $lib in
        libc.so.6 | ld-linux-x86-64.so.2) ;;
        *)
            echo "$prog: needs $lib"
            status=1
            ;;
        esac
    done
    [ -n "$needed" ] || { echo "$prog: no dynamic section read"; status=1; }
    runtime=$(nm -D --undefined-only "$prog" | grep -v '__cxa_finalize@GLIBC' | grep -E '__cxa_|_Unwind_|__gxx_personality|_Zn[wa]|_Zd[la]|_ZSt|_ZTV|_ZTI')
    if [ -n "$runtime" ]; then
        echo "$prog: uses the C++ runtime:"
        echo "$runtime"
        status=1
    fi
    ctors=$(nm "$prog" | grep -E '_GLOBAL__sub_I|_GLOBAL__I_')
    if [ -n "$ctors" ]; then
        echo "$prog: has static constructors:"
        echo "$ctors"
        status=1
    fi
done
exit $status
