#!/usr/bin/env bash
# Builds OpenCV for WebAssembly, for the web build's marker tracker: only the modules the tracker
# uses (core, imgproc, flann, features2d, calib3d, video), with WebAssembly SIMD and without
# threads, from the Debian source package (`apt-get source opencv`, unpacked by
# scripts/install-web-deps.sh). Debian's source has no third-party code in it, so zlib (which
# OpenCV's core needs) is compiled from zlib's own Debian source package first.
#   scripts/build-web-opencv.sh THIRD_PARTY_FOLDER OUTPUT_FOLDER
# The result is installed under OUTPUT_FOLDER/install (the CMake package for find_package) and
# kept: a second run with the same sources and this script unchanged does nothing.
set -euo pipefail
mkdir -p "$2"
third_party=$(cd "$1" && pwd -P)
out=$(cd "$2" && pwd -P)
jobs=${FLOWLENS_JOBS:-6}

find_source() { # package name: its unpacked folder
  local found
  found=$(find "$third_party" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | sort | tail -1)
  if [[ -z "$found" ]]; then
    echo "build-web-opencv: the Debian source of $1 is not in $third_party: run scripts/install-web-deps.sh" >&2
    exit 1
  fi
  echo "$found"
}
opencv_src=$(find_source opencv)
zlib_src=$(find_source zlib)

# Built again when the sources or the recipe (this script from its "The recipe" line on) change.
recipe=$(sed -n '/^# The recipe/,$p' "$0" | sha256sum | cut -c1-16)
key="$(basename "$opencv_src") $(basename "$zlib_src") $recipe"
stamp="$out/install/built-from"
if [[ -f "$stamp" && "$(cat "$stamp")" == "$key" ]]; then
  exit 0
fi

# The recipe.
export NODE_PATH=/usr/share/nodejs
export PATH="/usr/bin:$PATH"
started=$(date +%s)
rm -rf "$out"
mkdir -p "$out/zlib" "$out/install/include" "$out/install/lib"

# zlib: its sources compiled as they are (its own zconf.h needs no configuring for this target).
flags="-O2 -msimd128 -mbulk-memory"
zlib_files=(adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate
            inftrees trees uncompr zutil)
printf '%s\n' "${zlib_files[@]}" |
  xargs -P "$jobs" -I{} emcc $flags -w -c "$zlib_src/{}.c" -o "$out/zlib/{}.o"
zlib_objects=()
for f in "${zlib_files[@]}"; do zlib_objects+=("$out/zlib/$f.o"); done
emar rcs "$out/install/lib/libz.a" "${zlib_objects[@]}"
cp "$zlib_src/zlib.h" "$zlib_src/zconf.h" "$out/install/include/"

# OpenCV: exceptions on, since the tracker catches OpenCV's errors (an alignment that diverges
# throws); everything that reads or writes files, windows, videos, other libraries and threads
# off.
modules_off=(apps dnn gapi ml photo imgcodecs shape videoio videostab highgui superres stitching
             java js python2 python3 objdetect ts world)
module_args=()
for m in "${modules_off[@]}"; do module_args+=("-DBUILD_opencv_$m=OFF"); done
with_off=(1394 ADE VTK EIGEN FFMPEG GSTREAMER GTK GTK_2_X IPP JASPER JPEG WEBP OPENEXR OPENGL
          OPENVX OPENNI OPENNI2 PNG TBB TIFF V4L OPENCL OPENCL_SVM OPENCLAMDFFT OPENCLAMDBLAS
          GPHOTO2 LAPACK ITT QUIRC PROTOBUF IMGCODEC_HDR IMGCODEC_SUNRASTER IMGCODEC_PXM
          IMGCODEC_PFM PTHREADS_PF OPENJPEG VA VA_INTEL)
for w in "${with_off[@]}"; do module_args+=("-DWITH_$w=OFF"); done
emcmake cmake -S "$opencv_src" -B "$out/opencv" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out/install" \
  -DBUILD_LIST=core,imgproc,flann,features2d,calib3d,video \
  "${module_args[@]}" \
  -DENABLE_PIC=FALSE -DCPU_BASELINE= -DCPU_DISPATCH= -DCV_ENABLE_INTRINSICS=ON -DCV_TRACE=OFF \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_ZLIB=OFF -DZLIB_INCLUDE_DIR="$out/install/include" \
  -DZLIB_LIBRARY="$out/install/lib/libz.a" \
  -DBUILD_EXAMPLES=OFF -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_DOCS=OFF \
  -DBUILD_PACKAGE=OFF -DBUILD_WASM_INTRIN_TESTS=OFF -DOPENCV_GENERATE_PKGCONFIG=OFF \
  -DCMAKE_C_FLAGS="$flags -fexceptions" -DCMAKE_CXX_FLAGS="$flags -fexceptions" \
  >"$out/configure.log" 2>&1 || {
    tail -40 "$out/configure.log" >&2
    echo "build-web-opencv: configuring OpenCV failed (the whole log: $out/configure.log)" >&2
    exit 1
  }
configured=$(date +%s)
cmake --build "$out/opencv" -j"$jobs" >"$out/build.log" 2>&1 || {
  tail -40 "$out/build.log" >&2
  echo "build-web-opencv: building OpenCV failed (the whole log: $out/build.log)" >&2
  exit 1
}
cmake --install "$out/opencv" >/dev/null
echo "$key" >"$stamp"
echo "build-web-opencv: OpenCV for WebAssembly in $out/install" \
  "(configured in $((configured - started)) s, built in $(($(date +%s) - configured)) s)"
