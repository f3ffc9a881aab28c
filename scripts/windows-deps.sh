#!/usr/bin/env bash
# Builds the libraries of the Windows programs for x86_64-w64-mingw32 from Debian's own source
# packages (fetched by apt, Debian's patches applied): OpenSSL, libzip, libcurl, Boost's headers,
# libtorrent-rasterbar and Qt's qtbase, static release libraries in one sysroot outside the checkout.
# zlib is Debian's mingw build (libz-mingw-w64-dev).
#
# The sysroot is named by a stamp of the source package versions, the toolchain and the build recipe
# (the functions below, not their comments), so a second run with the same inputs builds nothing, and
# another clone on the same machine finds it. Each library has its own key in the sysroot: a run after
# a failure, or after a change to one library's recipe, builds only what changed and what depends on
# it. About 70 minutes on two cores from scratch; Qt is most of it.
#
#   scripts/windows-deps.sh            builds what is missing, then prints the sysroot's path (the
#                                      only line on standard output; progress goes to standard error)
#   scripts/windows-deps.sh --print    prints the complete sysroot for the stored source lists, or
#                                      fails; neither network nor build (the test script's probe)
#
# Environment: TARNWICK_WINDOWS_SYSROOT (the sysroot's folder; by default
# ${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick/windows-sysroot-<stamp>), TARNWICK_WINDOWS_JOBS (default
# nproc). The build logs stay in <sysroot>/logs.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
PATCHES="$HERE/windows-deps"

CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick"
APT_DIR="$CACHE/apt"
SOURCES="$CACHE/windows-sources"
WORK="$CACHE/windows-build"
JOBS="${TARNWICK_WINDOWS_JOBS:-$(nproc)}"
HOST=x86_64-w64-mingw32

# Build order; a library's key includes the keys of those it depends on.
LIBRARIES=(openssl libzip curl boost libtorrent qtbase)
declare -A PACKAGE=([openssl]=openssl [libzip]=libzip [curl]=curl [boost]=boost1.81
                    [libtorrent]=libtorrent-rasterbar [qtbase]=qtbase-opensource-src)
declare -A DEPENDS=([openssl]="" [libzip]="" [curl]="openssl" [boost]=""
                    [libtorrent]="openssl boost" [qtbase]="")

log() { echo "windows-deps: $*" >&2; }
die() { echo "windows-deps: $*" >&2; exit 1; }

# --- Debian's source packages, through a private apt configuration -----------------------------------
# The system's own lists stay as they are: deb-src entries for the suites the machine uses, taken from
# its own apt sources (same mirrors, same suites), in a state and cache folder of ours.
APT_OPTS=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$APT_DIR/sources"
          -o "Dir::State=$APT_DIR/state" -o "Dir::Cache=$APT_DIR/cache" -o "Debug::NoLocking=1"
          -o "APT::Sandbox::User=root")

# One line per enabled binary entry of the machine's apt sources, both formats:
# "<uri> <suite> <signed-by or -> <component>...".
machine_sources() {
    local file
    if [ -f /etc/apt/sources.list ]; then
        # deb [opt=value ...] uri suite component...
        sed -e 's/#.*//' /etc/apt/sources.list | awk '
            $1 != "deb" { next }
            {
                signed = "-"; i = 2
                if ($i ~ /^\[/) {
                    while (i <= NF) {
                        opt = $i; gsub(/[][]/, "", opt)
                        if (opt ~ /^signed-by=/) { sub(/^signed-by=/, "", opt); signed = opt }
                        if ($i ~ /\]$/) { i++; break }
                        i++
                    }
                }
                line = $i " " $(i + 1) " " signed
                for (j = i + 2; j <= NF; j++) line = line " " $j
                print line
            }'
    fi
    for file in /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        sed -e 's/#.*//' "$file" | awk '$1 == "deb" && $2 !~ /^\[/ { print $2, $3, "-", $4, $5, $6 }'
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        # deb822 stanzas, blank-line separated; one output line per URI and suite.
        awk '
            function flush(   u, s, nu, ns, us, ss, k, l) {
                if (types ~ /(^| )deb( |$)/ && enabled != "no") {
                    nu = split(uris, us, " "); ns = split(suites, ss, " ")
                    for (u = 1; u <= nu; u++) for (k = 1; k <= ns; k++)
                        print us[u], ss[k], (signed == "" ? "-" : signed), components
                }
                types = uris = suites = components = signed = enabled = ""
            }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { flush(); next }
            {
                field = tolower($1); sub(/:$/, "", field); $1 = ""; sub(/^ +/, "")
                if (field == "types") types = $0
                else if (field == "uris") uris = $0
                else if (field == "suites") suites = $0
                else if (field == "components") components = $0
                else if (field == "signed-by") signed = $0
                else if (field == "enabled") enabled = tolower($0)
            }
            END { flush() }' "$file"
    done
}

# A deb-src stanza for one mirror and suite.
write_source_stanza() {
    local uri="$1" suite="$2" signed="$3"
    shift 3
    printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n' "$uri" "$suite" "$*"
    [ "$signed" = "-" ] || printf 'Signed-By: %s\n' "$signed"
    echo
}

# Whether the mirror serves the source packages of ours that its freshly fetched list names (their .dsc
# files); a suite that names none of them has nothing to give.
serves_sources() {
    local uri="${1%/}" probe="$2" list dsc found=0
    list=$(compgen -G "$probe/state/lists/*Sources*" | head -n1) || return 1
    while read -r dsc; do
        /usr/lib/apt/apt-helper download-file "$uri/$dsc" "$probe/probe.dsc" >/dev/null 2>&1 || return 1
        found=1
    done < <(/usr/lib/apt/apt-helper cat-file "$list" | awk -v wanted=" ${PACKAGE[*]} " '
        /^Package:/ { package = $2 }
        /^Directory:/ { dir = $2 }
        /^ [0-9a-f]+ [0-9]+ .*\.dsc$/ { name = $3 }
        /^$/ {
            if (index(wanted, " " package " ") && dir != "" && name != "") print dir "/" name
            package = dir = name = ""
        }' | sort -u)
    [ "$found" = 1 ]
}

# Every suite of the machine whose mirror serves its sources: each is tried alone in a scratch apt
# state, down to the .dsc of each source package of ours it lists (some mirrors list sources they do
# not serve, and apt would take those newer versions); the machine's own suites and mirrors, so no
# address is written here and another mirror works as well.
apt_prepare() {
    mkdir -p "$APT_DIR/sources" "$APT_DIR/state/lists/partial" "$APT_DIR/cache/archives/partial"
    local probe="$APT_DIR/probe" kept=0 uri suite signed components
    rm -f "$APT_DIR/sources/"*.sources
    while read -r uri suite signed components; do
        [ -n "$components" ] || continue
        rm -rf "$probe"
        mkdir -p "$probe/sources" "$probe/state/lists/partial" "$probe/cache/archives/partial"
        write_source_stanza "$uri" "$suite" "$signed" $components >"$probe/sources/src.sources"
        if apt-get -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$probe/sources" \
            -o "Dir::State=$probe/state" -o "Dir::Cache=$probe/cache" -o "Debug::NoLocking=1" \
            -o "APT::Sandbox::User=root" -qq update >/dev/null 2>&1 &&
            serves_sources "$uri" "$probe"; then
            write_source_stanza "$uri" "$suite" "$signed" $components >>"$APT_DIR/sources/src.sources"
            log "sources from $uri $suite"
            kept=$((kept + 1))
        else
            log "no sources from $uri $suite: left out"
        fi
    done < <(machine_sources | sort -u)
    rm -rf "$probe"
    [ "$kept" -gt 0 ] || die "no suite of this machine's apt sources serves source packages"
}

have_lists() { compgen -G "$APT_DIR/state/lists/*Sources*" >/dev/null; }

# The version apt would fetch (the newest of the suites), from the stored lists.
source_version() {
    apt-get "${APT_OPTS[@]}" source --print-uris --only-source "$1" 2>/dev/null |
        sed -n "s/^'[^']*' $1_\([^ ]*\)\.dsc .*/\1/p" | head -n1
}

# --- Stamp --------------------------------------------------------------------------------------------
toolchain_id() {
    "$HOST-g++-posix" --version | head -n1
    dpkg-query -W -f='${Package} ${Version}\n' mingw-w64-x86-64-dev g++-mingw-w64-x86-64-posix \
        binutils-mingw-w64-x86-64 libz-mingw-w64-dev
}

declare -A VERSION KEY
compute_keys() {
    local common lib dep text
    common="$(toolchain_id; declare -f write_toolchain cmake_build)"
    for lib in "${LIBRARIES[@]}"; do
        VERSION[$lib]="$(source_version "${PACKAGE[$lib]}")"
        [ -n "${VERSION[$lib]}" ] || return 1
        text="$common"$'\n'"${PACKAGE[$lib]} ${VERSION[$lib]}"$'\n'"$(declare -f "build_$lib")"
        if [ -d "$PATCHES/$lib" ]; then
            text+=$'\n'"$(cat "$PATCHES/$lib"/*.patch)"
        fi
        for dep in ${DEPENDS[$lib]}; do text+=$'\n'"${KEY[$dep]}"; done
        KEY[$lib]="$(printf '%s' "$text" | sha256sum | cut -c1-16)"
    done
}

sysroot_path() {
    if [ -n "${TARNWICK_WINDOWS_SYSROOT:-}" ]; then
        echo "$TARNWICK_WINDOWS_SYSROOT"
        return
    fi
    local all="" lib
    for lib in "${LIBRARIES[@]}"; do all+="${KEY[$lib]}"; done
    echo "$CACHE/windows-sysroot-$(printf '%s' "$all" | sha256sum | cut -c1-12)"
}

is_complete() {
    local root="$1" lib
    for lib in "${LIBRARIES[@]}"; do
        [ "$(cat "$root/.built/$lib" 2>/dev/null)" = "${KEY[$lib]}" ] || return 1
    done
}

# --- Tools ------------------------------------------------------------------------------------------
# Every build calls the POSIX-thread compilers (std::thread) through the plain target prefix, which
# some build systems insist on composing themselves (OpenSSL, qmake's CROSS_COMPILE).
make_toolbin() {
    local bin="$WORK/toolbin" tool
    mkdir -p "$bin"
    for tool in gcc g++; do
        printf '#!/bin/sh\nexec /usr/bin/%s-%s-posix "$@"\n' "$HOST" "$tool" >"$bin/$HOST-$tool"
        chmod +x "$bin/$HOST-$tool"
    done
    for tool in ar ranlib nm strip objcopy objdump windres dlltool ld; do
        ln -sf "/usr/bin/$HOST-$tool" "$bin/$HOST-$tool"
    done
    export PATH="$bin:$PATH"
}

write_toolchain() {
    cat >"$WORK/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $HOST-gcc-posix)
set(CMAKE_CXX_COMPILER $HOST-g++-posix)
set(CMAKE_RC_COMPILER $HOST-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$HOST "$SYSROOT")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
EOF
}

cmake_build() {
    local src="$1"
    shift
    cmake -S "$src" -B "$src/_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WORK/toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$SYSROOT" -DBUILD_SHARED_LIBS=OFF "$@"
    cmake --build "$src/_build" -j "$JOBS"
    cmake --install "$src/_build"
}

# Fetches a package's sources through apt and unpacks them with Debian's patches applied.
unpack() {
    local package="$1" version="$2" dir="$3" dsc
    dsc="$SOURCES/${package}_${version#*:}.dsc"
    if [ ! -f "$dsc" ]; then
        mkdir -p "$SOURCES"
        (cd "$SOURCES" && apt-get "${APT_OPTS[@]}" source --download-only --only-source "$package=$version")
    fi
    rm -rf "$dir"
    dpkg-source --no-check -x "$dsc" "$dir"
}

apply_patches() {
    local lib="$1" dir="$2" patch
    [ -d "$PATCHES/$lib" ] || return 0
    for patch in "$PATCHES/$lib"/*.patch; do
        patch -d "$dir" -p1 --forward <"$patch"
    done
}

# --- The libraries ------------------------------------------------------------------------------------
build_openssl() {
    local src="$1"
    cd "$src"
    # The configuration folder is compiled in: a path that only administrators may write on a
    # player's machine (the prefix would be a Linux path, meaningless or worse there), and no
    # configuration file read unless a program asks for one.
    ./Configure mingw64 no-shared no-tests no-autoload-config --cross-compile-prefix="$HOST-" \
        --prefix="$SYSROOT" --libdir=lib --openssldir="C:/Program Files/Common Files/SSL" \
        -D_WIN32_WINNT=0x0A00
    make -j "$JOBS" build_libs
    make install_dev
}

build_libzip() {
    # Windows' own crypto API for the (unused) encryption: no second TLS library in the link.
    cmake_build "$1" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF \
        -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=ON \
        -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

build_curl() {
    # OpenSSL, as on Linux: one TLS stack tested the same way on both systems, with the Windows
    # certificate store reached through CURLSSLOPT_NATIVE_CA. curl's own CMake build, since Debian's
    # patches touch its autotools files.
    cmake_build "$1" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
        -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$SYSROOT" -DOPENSSL_USE_STATIC_LIBS=ON \
        -DCURL_USE_SCHANNEL=OFF -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
        -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
        -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_UNICODE=ON \
        -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
}

build_boost() {
    # libtorrent needs Boost's headers only (Asio and friends). Debian's tree keeps them per library
    # (libs/<name>/include/boost, also one level deeper for libs/numeric/*), as Boost's repository does.
    local include
    rm -rf "$SYSROOT/include/boost"
    mkdir -p "$SYSROOT/include/boost"
    find "$1/libs" -maxdepth 4 -type d -path '*/include/boost' | sort | while read -r include; do
        cp -a "$include/." "$SYSROOT/include/boost/"
    done
    [ -f "$SYSROOT/include/boost/version.hpp" ] && [ -f "$SYSROOT/include/boost/asio.hpp" ]
}

build_libtorrent() {
    cmake_build "$1" -Dbuild_tests=OFF -Dbuild_examples=OFF -Dbuild_tools=OFF -Dpython-bindings=OFF \
        -DOPENSSL_ROOT_DIR="$SYSROOT" -DOPENSSL_USE_STATIC_LIBS=ON -DBoost_INCLUDE_DIR="$SYSROOT/include"
}

build_qtbase() {
    # The modules the launcher uses (Core, Gui, Widgets, Test) with the Windows platform plugin, its
    # style and the ICO image format (PNG is in QtGui); no Qt Network (libcurl does the launcher's
    # HTTP), so Qt needs no TLS back end; fonts through DirectWrite and GDI, not FreeType. Debian's
    # tarball lacks wintab and sqlite.
    local src="$1" build="$1/_build"
    mkdir -p "$build"
    cd "$build"
    "$src/configure" -prefix "$SYSROOT/qt5" -opensource -confirm-license \
        -xplatform win32-g++ -device-option CROSS_COMPILE="$HOST-" -platform linux-g++ \
        -static -release -nomake examples -nomake tests \
        -no-opengl -no-dbus -no-icu -no-fontconfig -no-feature-tabletevent -no-sql-sqlite \
        -no-feature-sql -no-feature-network -no-feature-xml -no-feature-printer \
        -no-feature-concurrent -no-feature-vulkan -no-direct2d \
        -system-zlib -qt-pcre -qt-libpng -no-libjpeg -no-gif -no-freetype -qt-harfbuzz \
        QMAKE_CXXFLAGS+=-D_WIN32_WINNT=0x0A00 QMAKE_CFLAGS+=-D_WIN32_WINNT=0x0A00
    make -j "$JOBS"
    # qmake writes the install rules of the pkg-config files relative to the build folder's parent
    # when the build folder lies inside the sources ("../../_build/lib/pkgconfig/Qt5Core.pc" from
    # _build/src/corelib): the link makes that path lead back to the build folder.
    ln -sfn . "$build/_build"
    make install
}

# --- Main -----------------------------------------------------------------------------------------------
mode="${1:-build}"
case "$mode" in
--print)
    have_lists || exit 1
    compute_keys || exit 1
    SYSROOT="$(sysroot_path)"
    is_complete "$SYSROOT" || exit 1
    echo "$SYSROOT"
    exit 0
    ;;
build) ;;
*) die "unknown argument $mode (see the comment at the top of $0)" ;;
esac

for tool in "$HOST-g++-posix" dpkg-source cmake ninja make perl python3 patch; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup.sh installs it)"
done

apt_prepare
log "updating the source package lists"
apt-get "${APT_OPTS[@]}" -qq update >/dev/null
compute_keys || die "a source package is not in the lists"
SYSROOT="$(sysroot_path)"

if is_complete "$SYSROOT"; then
    log "sysroot is complete: $SYSROOT"
    echo "$SYSROOT"
    exit 0
fi
# A sysroot left incomplete by an earlier recipe is taken over: its libraries whose keys still
# match are kept.
if [ -z "${TARNWICK_WINDOWS_SYSROOT:-}" ] && [ ! -d "$SYSROOT" ]; then
    for old in "$CACHE"/windows-sysroot-*; do
        [ -d "$old/.built" ] && [ ! -e "$old/.complete" ] || continue
        log "taking over the unfinished $old"
        mv "$old" "$SYSROOT"
        break
    done
fi
mkdir -p "$SYSROOT/.built" "$SYSROOT/logs" "$WORK"
rm -f "$SYSROOT/.complete"
make_toolbin
write_toolchain

total_start=$SECONDS
for lib in "${LIBRARIES[@]}"; do
    if [ "$(cat "$SYSROOT/.built/$lib" 2>/dev/null)" = "${KEY[$lib]}" ]; then
        log "$lib ${VERSION[$lib]}: built before"
        continue
    fi
    rm -f "$SYSROOT/.built/$lib"
    start=$SECONDS
    logfile="$SYSROOT/logs/$lib.log"
    log "$lib ${VERSION[$lib]}: building (log: $logfile)"
    dir="$WORK/$lib"
    # In the background so that errexit holds inside (a subshell tested by `if` ignores it).
    (
        set -euo pipefail
        unpack "${PACKAGE[$lib]}" "${VERSION[$lib]}" "$dir"
        apply_patches "$lib" "$dir"
        "build_$lib" "$dir"
    ) >"$logfile" 2>&1 &
    if ! wait $!; then
        tail -n 30 "$logfile" >&2
        die "$lib failed after $((SECONDS - start)) s; the tree is kept in $dir, the log in $logfile"
    fi
    echo "${KEY[$lib]}" >"$SYSROOT/.built/$lib"
    rm -rf "$dir"
    elapsed=$((SECONDS - start))
    log "$lib ${VERSION[$lib]}: built in $((elapsed / 60)) min $((elapsed % 60)) s"
done
elapsed=$((SECONDS - total_start))
{
    for lib in "${LIBRARIES[@]}"; do echo "${PACKAGE[$lib]} ${VERSION[$lib]}"; done
    toolchain_id
} >"$SYSROOT/versions.txt"
touch "$SYSROOT/.complete"
log "total $((elapsed / 60)) min $((elapsed % 60)) s; sysroot $(du -sh "$SYSROOT" | cut -f1)"
echo "$SYSROOT"
