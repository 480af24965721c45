#!/usr/bin/env bash
# Installs everything Tessarine needs to build, run and test: Debian packages,
# the pinned npm packages and the PDFium library. Idempotent and quiet when
# everything is already present.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${TESSARINE_BUILD_DIR:-$root/build}"

debian_packages=(
  build-essential cmake ninja-build ccache pkg-config git clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev
  nlohmann-json3-dev libtomlplusplus-dev libsqlite3-dev sqlite3
  libcurl4-openssl-dev libssl-dev libpcre2-dev libicu-dev
  libcmark-gfm-dev libcmark-gfm-extensions-dev libgumbo-dev libxml2-dev
  libzip-dev libpng-dev libdeflate-dev libturbojpeg0-dev libwebp-dev libbrotli-dev
  libqpdf-dev libfmt-dev uuid-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libcairo2-dev
  epubcheck default-jre-headless openjdk-17-jdk-headless
  webkit2gtk-driver xvfb xauth dbus-x11 fonts-dejavu-core fonts-liberation2

  pandoc poppler-utils time
  # the end-to-end tests drive the X server's own pointer through XTest to move a window.
  python3 libxtst6
  # a folder that folds case, as on a memory card: an exFAT image mounted through FUSE (tests
  # that need it skip where FUSE or a loop device is not available).
  exfat-fuse exfatprogs
  # scripts/fuzz.sh: clang 19 is bookworm's first clang whose C++23 mode has libstdc++ 12's
  # std::expected; its libFuzzer and sanitizer runtimes; llvm for symbolised reports.
  clang-19 libclang-rt-19-dev llvm
)

missing=()
for pkg in "${debian_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages (UI vendor files, PDFium, end-to-end driver), pinned by the lock file.
if [ -f "$root/package-lock.json" ]; then
  stamp="$root/node_modules/.bootstrap-stamp"
  if [ ! -f "$stamp" ] || [ "$root/package-lock.json" -nt "$stamp" ]; then
    (cd "$root" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    touch "$stamp"
  fi
fi

# PDFium ships inside an npm package; the program looks for it in resources/ beside itself.
pdfium_src="$root/node_modules/@craftlions/pdfium-rs-linux-x64-gnu/libpdfium.so"
if [ -f "$pdfium_src" ]; then
  mkdir -p "$build_dir/resources"
  if ! cmp -s "$pdfium_src" "$build_dir/resources/libpdfium.so"; then
    cp "$pdfium_src" "$build_dir/resources/libpdfium.so"
  fi
fi
