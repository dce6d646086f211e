# shellcheck shell=bash
# (no shebang: the file is sourced, never run, and the shell is the caller's bash)
# Sourced by tools/demo.sh and tools/test.sh: installs what the build needs
# on a fresh Debian machine, when run as root and something is missing.
need_packages=()
command -v cmake >/dev/null || need_packages+=(cmake)
command -v g++ >/dev/null || need_packages+=(g++)
[ -d /usr/include/gtest ] || need_packages+=(libgtest-dev)
[ -f /usr/include/zlib.h ] || need_packages+=(zlib1g-dev)
# The benchmarks' peers (bench/): the library and its gunzip.
[ -f /usr/include/libdeflate.h ] || need_packages+=(libdeflate-dev)
command -v libdeflate-gunzip >/dev/null || need_packages+=(libdeflate-tools)
# tovrapak disk makes its floppy images with mtools; the emulator tests and
# the demo install them in DOSBox.
command -v mformat >/dev/null || need_packages+=(mtools)
command -v dosbox >/dev/null || need_packages+=(dosbox)
command -v strace >/dev/null || need_packages+=(strace)     # bench/host_growth.sh counts calls
command -v valgrind >/dev/null || need_packages+=(valgrind) # bench/dos_count counts instructions
command -v clang-tidy >/dev/null || need_packages+=(clang-tidy)  # tools/tidy.sh
command -v shellcheck >/dev/null || need_packages+=(shellcheck)  # tools/shellcheck.sh
# The FreeDOS tests boot a real DOS kernel in qemu; its recommends (a
# desktop's worth) are not needed.
need_bare=()
command -v qemu-system-i386 >/dev/null || need_bare+=(qemu-system-x86)
if [ $((${#need_packages[@]} + ${#need_bare[@]})) -gt 0 ] && [ "$(id -u)" = 0 ]; then
  apt-get update -qq
  [ ${#need_packages[@]} -eq 0 ] || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need_packages[@]}"
  [ ${#need_bare[@]} -eq 0 ] ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need_bare[@]}"
fi
