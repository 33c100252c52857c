#!/usr/bin/env bash
# The Windows build: quillet-cli and the layers under it, cross-built for 64-bit Windows with
# Debian's mingw-w64, and their tests run under Wine in a prefix of the build's own.
#   scripts/windows.sh            install what is missing, build, test
#   scripts/windows.sh build      install what is missing, build only
#   scripts/windows.sh zip        build quillet-cli only and make the download,
#                                 build/windows/quillet-cli-<version>-windows-x64.zip
# Everything lands in build/windows; the Linux builds are not touched.
set -euo pipefail
cd "$(dirname "$0")/.."

what=${1:-test}
jobs=$(nproc)
root=$PWD
out=$root/build/windows
deps=$out/deps         # GoogleTest and jsoncpp, cross-built and installed here
toolchain=$root/cmake/mingw-w64-x86_64.cmake
mkdir -p "$out"

step_start=0
step() {
  [[ $step_start -eq 0 ]] || echo "   ($(($(date +%s) - step_start)) s)"
  step_start=$(date +%s)
  echo "== windows: $*"
}

step "packages"
packages=(mingw-w64 g++-mingw-w64-x86-64-posix wine64 googletest cmake ninja-build pkg-config gettext zip)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f '${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Each dependency is built once; a stamp holds the version it was built from.
cross_cmake() {
  cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$deps" "$@" >/dev/null
}

step "GoogleTest from Debian's sources"
gtest_version=$(dpkg-query -W -f '${Version}' googletest)
if [[ $(cat "$deps/googletest.stamp" 2>/dev/null) != "$gtest_version" ]]; then
  rm -rf "$out/googletest"
  cross_cmake -S /usr/src/googletest -B "$out/googletest" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  cmake --build "$out/googletest" -j "$jobs" --target install >/dev/null
  echo "$gtest_version" >"$deps/googletest.stamp"
fi

step "jsoncpp from Debian's source package"
# The source package comes through apt with a list of its own, made from the system's binary
# sources, so the system's apt configuration stays as it is.
if [[ ! -f $deps/jsoncpp.stamp ]]; then
  apt_dir=$out/apt
  rm -rf "$apt_dir" "$out/jsoncpp-src" "$out/jsoncpp"
  mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$out/jsoncpp-src"
  for f in /etc/apt/sources.list.d/*.sources; do
    sed 's/^Types: deb$/Types: deb-src/' "$f" >"$apt_dir/parts/$(basename "$f")"
  done
  apt_options=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/parts"
    -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -qq)
  apt-get "${apt_options[@]}" update
  (cd "$apt_dir" && apt-get "${apt_options[@]}" source --download-only libjsoncpp 2>/dev/null)
  tar -xzf "$apt_dir"/libjsoncpp_*.orig.tar.gz -C "$out/jsoncpp-src" --strip-components=1
  cross_cmake -S "$out/jsoncpp-src" -B "$out/jsoncpp" -DJSONCPP_WITH_TESTS=OFF \
    -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
    -DBUILD_OBJECT_LIBS=OFF -DJSONCPP_WITH_PKGCONFIG_SUPPORT=ON -DJSONCPP_WITH_CMAKE_PACKAGE=OFF
  cmake --build "$out/jsoncpp" -j "$jobs" --target install >/dev/null
  ls "$apt_dir"/libjsoncpp_*.dsc >"$deps/jsoncpp.stamp"
fi

built="component engine hex hid sim programmer cli, and their tests"
[[ $what == zip ]] && built=quillet-cli
step "configure and build ($built)"
export PKG_CONFIG_LIBDIR=$deps/lib/pkgconfig
export PKG_CONFIG_PATH=
launcher=()
# A compiler cache where there is one (the developers' machines share one).
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$out/quillet" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_FIND_ROOT_PATH="$deps" -DCMAKE_PREFIX_PATH="$deps" -DQUILLET_WINDOWS=ON -DQUILLET_WERROR=ON \
  "${launcher[@]}" >/dev/null
targets=()
[[ $what == zip ]] && targets=(--target quillet-cli)
cmake --build "$out/quillet" -j "$jobs" "${targets[@]}"

[[ $what == build ]] && { step "done"; exit 0; }

export WINEPREFIX=$out/wine WINEDEBUG=-all
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(dirname "$wine")/wineserver
[[ -x $wineserver ]] || wineserver=wineserver
# A fresh prefix, its server kept running until the end: each program then starts in a fraction
# of a second instead of starting a server of its own.
fresh_prefix() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  "$wine" wineboot -i >/dev/null 2>&1
  "$wineserver" -p || true
  trap '"$wineserver" -k 2>/dev/null || true' EXIT
}

if [[ $what == zip ]]; then
  step "the download"
  # The program, its manual as the program itself prints it, and the licence notes of what it
  # carries: Quillet's own, jsoncpp's, and the compiler's runtime (GCC's runtime exception,
  # mingw-w64's and winpthreads' notices).
  version=$(sed -n 's/^project(Quillet VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
  name=quillet-cli-$version-windows-x64
  stage=$out/zip/$name
  rm -rf "$out/zip" "$out/$name.zip"
  mkdir -p "$stage"
  cp "$out/quillet/cli/quillet-cli.exe" "$stage/"
  x86_64-w64-mingw32-strip "$stage/quillet-cli.exe"
  [[ -d $WINEPREFIX ]] || fresh_prefix
  "$wine" "$stage/quillet-cli.exe" --help 2>&1 | tr -d '\r' | sed 's/$/\r/' >"$stage/quillet-cli.txt"
  grep -q 'quillet-cli' "$stage/quillet-cli.txt"
  {
    cat packaging/copyright
    printf '\n\nquillet-cli.exe carries these, linked in:\n\n== jsoncpp ==\n'
    cat "$out/jsoncpp-src/LICENSE"
    printf '\n== GCC runtime (libstdc++, libgcc): GPL 3 with the GCC Runtime Library Exception ==\n'
    cat /usr/share/doc/gcc-mingw-w64-base/copyright
    printf '\n== mingw-w64 runtime and winpthreads ==\n'
    cat /usr/share/doc/mingw-w64-x86-64-dev/copyright
  } | sed 's/$/\r/' >"$stage/LICENCES.txt"
  (cd "$out/zip" && zip -qrX "../$name.zip" "$name")
  step "done"
  echo "$out/$name.zip"
  exit 0
fi

step "tests under Wine (a fresh prefix)"
fresh_prefix
# Wine's own HID devices (its virtual mouse and keyboard), which the Windows backend's tests list,
# come up some seconds after a fresh prefix's first programs: wait for them, 60 s at most. In this
# script's runs they were seen to be gone again some tens of seconds later (not when the same
# programs were run by hand), so the backend's tests run first, while they are there.
for _ in $(seq 30); do
  "$wine" "$out/quillet/tests/hid/hid_windows_test.exe" --gtest_filter='*ListsTheSystems*' >/dev/null 2>&1 && break
  sleep 2
done
# Not built for Windows, by name, and why:
#   hid_linux_enumeration_test, hid_linux_io_test, hid_udev_monitor_test: the Linux HID backend
#   sim_uhid_test: the virtual programmer on Linux's /dev/uhid
#   component_atomic_file_test: Linux permission bits, /dev/full and a file size limit
#   cli_end_to_end_test: a Linux runner (fork and exec); it drives quillet-cli.exe below
#   cli_watch_sources_test: Linux signals
#   hex_converter_test's agreement with srecord: runs Debian's srec_cat
# Skipped by name, and why:
declare -A skip=(
  # GoogleTest on Windows has only its simple regular expressions, no [0-9].
  [programmer_console_test]=Write.AChecksumTheProgrammerGetsWrongIsReportedAsAFailedVerify:Write.AReportTheProgrammerStopsTakingFailsTheWriteInsteadOfCompletingIt
  # A write failing half-way needs a process file size limit (RLIMIT_FSIZE), which Windows lacks.
  # ... and the journal removed under a station: Wine 8 keeps a file deleted while open under its
  # name until its last handle closes and reports no pending deletion (Windows reports one).
  [cli_station_test]=JournalFile.AFullDiskFailsTheAppendLeavesNoHalfLineAndRefusesMore:JournalFile.AJournalRemovedOrReplacedUnderTheStationTakesNoMoreRecords
  [cli_station_run_test]=StationRun.AJournalThatCannotBeWrittenStopsNewBoardsAndNoUnrecordedNumberIsFlashed
)
passed=0 failed=0 failing=()
logs=$out/test-logs
mkdir -p "$logs"
first=$out/quillet/tests/hid/hid_windows_test.exe
for exe in "$first" $(find "$out/quillet/tests" -name '*_test.exe' ! -path "$first" | sort); do
  name=$(basename "$exe" .exe)
  filter=()
  [[ -n ${skip[$name]:-} ]] && filter=(--gtest_filter="-${skip[$name]}")
  # The language a test binary runs in, as quillet_add_test's LANGUAGE gives it to CTest.
  language=$(sed -n 's/.*LANGUAGE=set:\([^;]*\);.*/\1/p' "$(dirname "$exe")/${name}_labels.cmake" 2>/dev/null)
  env=(LANGUAGE="$language" LC_MESSAGES="${language:+$language.UTF-8}")
  # Wine writes the console's line ends as CR LF.
  if env -u LC_ALL "${env[@]}" timeout 300 "$wine" "$exe" "${filter[@]}" 2>&1 | tr -d '\r' >"$logs/$name.log" && ((PIPESTATUS[0] == 0)); then
    status=ok
  else
    status=FAILED
  fi
  ran=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\./\1/p' "$logs/$name.log")
  bad=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below:/\1/p' "$logs/$name.log")
  passed=$((passed + ${ran:-0}))
  if [[ $status == ok && -n $ran ]]; then
    echo "   $name: ${ran} passed"
  else
    failed=$((failed + ${bad:-1}))
    failing+=("$name")
    echo "   $name: FAILED"
    tail -n 40 "$logs/$name.log"
  fi
done
step "end to end: quillet-cli.exe under Wine, driven by the Linux end-to-end tests"
# The same tests that run the Linux program run the Windows one: the runner (tests/cli/CliRunner.h)
# starts quillet-cli.exe through Wine instead. The runner is a Linux program: from the build named
# by QUILLET_WINDOWS_RUNNER_BUILD (CI passes its AddressSanitizer build), or built here.
runner_build=${QUILLET_WINDOWS_RUNNER_BUILD:-}
if [[ -z $runner_build ]]; then
  runner_build=$out/runner
  cmake -S . -B "$runner_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_WINDOWS=ON \
    -DQUILLET_WERROR=ON "${launcher[@]}" >/dev/null
  cmake --build "$runner_build" -j "$jobs" --target cli_end_to_end_test
fi
# The tests name their files with Linux paths; a Windows user names them with Windows ones, so the
# absolute paths among the arguments and the simulated flash file reach the program as Wine's
# drive Z: (the root) names them. (Wine takes some calls' "/tmp/..." for other things.)
cat >"$out/quillet-cli-under-wine" <<WRAPPER
#!/usr/bin/env bash
windows() { if [[ \$1 == /* ]]; then local p=\${1//\\//\\\\}; printf 'Z:%s' "\$p"; else printf '%s' "\$1"; fi; }
args=()
for a in "\$@"; do args+=("\$(windows "\$a")"); done
[[ -n \${QUILLET_SIM_FLASH:-} ]] && export QUILLET_SIM_FLASH=\$(windows "\$QUILLET_SIM_FLASH")
exec "$wine" "$out/quillet/cli/quillet-cli.exe" "\${args[@]}"
WRAPPER
chmod +x "$out/quillet-cli-under-wine"
# Left out by name, and why:
e2e_skip=(
  # a fake sysfs tree, file modes and a second user: the Linux backend and Linux permissions
  Cli.ListMarksANodeThisUserMayNotOpenAndAnOpenRefusalSaysHowToInstallTheRule
  # the simulated programmer unplugged and plugged in by SIGUSR1, which only Linux has
  Cli.AnUnplugIsLoggedInEnglishUnderAnEnglishLocale
  Cli.WatchWritesAgainWhenTheFileIsReplacedNotWhileHalfWrittenAndAcrossAReplug
  Cli.WatchModeSpeaksChineseUnderAChineseLocale
  # a Linux named pipe, which the Windows program under Wine does not see as one
  Cli.APipeNamedLikeAnImageIsRefusedNotWaitedOn
  # the snapshot's path comes back with Windows' separator (snaps\NAME.bin), which the Linux
  # runner reads as one name
  Cli.SnapshotKeepsWhatTheChipHeldBeforeTheWrite
  # the system's own words for an error (strerror) in Chinese: glibc has them, Windows' C runtime
  # speaks English, so only the program's own words can be Chinese there
  'BadInput/MessageLanguageTest.TheErrorIsInTheLocalesLanguage/MissingFile'
  'BadInput/MessageLanguageTest.TheErrorIsInTheLocalesLanguage/AccessRefused'
  # the journal held with flock by the Linux test against LockFileEx under Wine, and a station
  # killed with SIGKILL or stopped with SIGINT sent to Wine's Unix process
  'StationCli.*'
)
name=cli_end_to_end_test
# The cases are independent (each starts its own quillet-cli.exe), and most of their time is
# Wine starting programs: a shard per core.
pids=()
for ((shard = 0; shard < jobs; shard++)); do
  env -u LC_ALL LANGUAGE=zh_CN LC_MESSAGES=zh_CN.UTF-8 QUILLET_TEST_CLI="$out/quillet-cli-under-wine" \
    GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$shard \
    timeout 600 "$runner_build/tests/cli/$name" --gtest_filter="-$(IFS=:; echo "${e2e_skip[*]}")" \
    >"$logs/$name.$shard.log" 2>&1 &
  pids+=($!)
done
for ((shard = 0; shard < jobs; shard++)); do
  log=$logs/$name.$shard.log
  if wait "${pids[$shard]}"; then
    ran=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\./\1/p' "$log")
    passed=$((passed + ${ran:-0}))
    echo "   $name shard $shard (quillet-cli.exe): ${ran} passed"
  else
    bad=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below:/\1/p' "$log")
    failed=$((failed + ${bad:-1}))
    failing+=("$name shard $shard")
    echo "   $name shard $shard (quillet-cli.exe): FAILED"
    tail -n 60 "$log"
  fi
done

echo "windows: $passed passed, $failed failed"
((failed == 0)) || { echo "failing under Wine: ${failing[*]}"; exit 1; }
step "done"
