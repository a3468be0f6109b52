#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the window need; quick when nothing is missing.
# Usage: scripts/install-deps.sh [build|test|run|demo|fuzz|package|windows]...   (default: test)
set -euo pipefail

build_pkgs=(cmake g++ make pkg-config ninja-build libasio-dev libboost-dev libcurl4-openssl-dev nlohmann-json3-dev
  libspdlog-dev libfmt-dev libbrotli-dev brotli libutf8proc-dev libssl-dev libgtest-dev libgmock-dev
  libcups2-dev libsecret-1-dev libglib2.0-dev libwebkit2gtk-4.1-dev ca-certificates)
# The fake backend, the tests' HTTP client and the benchmarks' stand-in servers (not the program).
tool_pkgs=(libcpp-httplib-dev)
# Services and tools the test suite starts: a real spooler, a real Secret Service, a display, a browser.
test_pkgs=(cups openssl gnome-keyring dbus dbus-x11 libsecret-tools xvfb xauth imagemagick x11-utils xdotool chromium nodejs npm)
run_pkgs=(xvfb xauth nodejs npm)
# The Linux package (scripts/package.sh): CPack's DEB generator calls dpkg-shlibdeps and strip; the
# tests unpack the package and check its menu entry and service (lintian only in the full check).
package_pkgs=(dpkg-dev binutils file desktop-file-utils)
package_check_pkgs=(lintian)
# libFuzzer (scripts/fuzz.sh): Debian's default clang 14 cannot compile the sources (no std::expected).
# llvm-19 brings the symbolizer that names the functions in a crash's stack.
fuzz_pkgs=(clang-19 libclang-rt-19-dev llvm-19)

# The Windows program (scripts/windows.sh): the mingw-w64 cross compiler with posix threads, NSIS for
# the installer, ImageMagick for the program's icon; wine runs the Windows tests and the installed
# program (scripts/test-windows.sh) on Xvfb, where xdotool drives the installer pages and clicks the
# notification-area icon, and ImageMagick keeps their screenshots.
windows_pkgs=(g++-mingw-w64-x86-64-posix nsis googletest imagemagick)
windows_test_pkgs=(wine wine64 curl xvfb xdotool)

want=()
for group in "${@:-test}"; do
  case "$group" in
    build) want+=("${build_pkgs[@]}") ;;
    test) want+=("${build_pkgs[@]}" "${tool_pkgs[@]}" "${test_pkgs[@]}" "${fuzz_pkgs[@]}" "${package_pkgs[@]}"
                 "${windows_pkgs[@]}" "${windows_test_pkgs[@]}") ;;
    run) want+=("${build_pkgs[@]}" "${run_pkgs[@]}") ;;
    demo) want+=("${build_pkgs[@]}" "${tool_pkgs[@]}" "${run_pkgs[@]}") ;;
    windows) want+=("${build_pkgs[@]}" nodejs npm "${windows_pkgs[@]}") ;;
    fuzz) want+=("${build_pkgs[@]}" "${fuzz_pkgs[@]}") ;;
    package) want+=("${build_pkgs[@]}" nodejs npm "${package_pkgs[@]}" "${package_check_pkgs[@]}") ;;
    *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${want[@]}"; do
  # node and npm may come from outside Debian (as on the development machines); a working binary is enough.
  if [[ $p == nodejs ]] && command -v node >/dev/null; then continue; fi
  if [[ $p == npm ]] && command -v npm >/dev/null; then continue; fi
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
echo "install-deps: installing ${missing[*]}"
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
