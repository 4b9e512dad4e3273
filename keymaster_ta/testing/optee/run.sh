#!/usr/bin/env bash
# The keymaster TA on OP-TEE in QEMU (make optee-test):
#   keymaster_ta/testing/optee/run.sh [platform bundle folder]
# 1. host packages (cross compilers, QEMU, cpio, openssl, the dev kit's
#    signing script's Python modules);
# 2. Debian arm64 packages (kernel with the tee/optee modules, busybox,
#    libteec, tee-supplicant, optee-client-dev), unpacked, never installed;
# 3. OP-TEE OS 4.9.0 (RPMB emulation on), its TA dev kit and TF-A 2.14.0 for
#    QEMU: from the bundle folder (setting OPTEE_BUNDLE, or the argument;
#    optee-qemu_armv8a-4.9.0.tar.gz in it), else built from the release tags
#    (needs internet; not tried on this project's machines, which have none);
# 4. the TA built with the dev kit from the same sources as the host build,
#    and the client tests cross-built against optee-client-dev;
# 5. firmware with the kernel (direct boot), an initramfs, QEMU headless
#    under a time limit; the tests run in the guest;
# 6. the openssl checks on the host over what the guest printed.
# Fails on any failure. Output folder: OPTEE_TEST_OUT (default build-optee).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)
bundle=${1:-${OPTEE_BUNDLE:-}}
out=${OPTEE_TEST_OUT:-$repo/build-optee}
jobs=${JOBS:-$(nproc)}
boot_limit=${OPTEE_TEST_TIMEOUT:-600}
mkdir -p "$out"
out=$(cd "$out" && pwd)

t0=$(date +%s)
step() { echo "== optee-test [$(( $(date +%s) - t0 ))s]: $*"; }
die() { echo "optee-test: FAILED: $*" >&2; exit 1; }

# --- 1. host packages --------------------------------------------------------
step "host packages"
host_packages=(make cmake gcc-aarch64-linux-gnu g++-aarch64-linux-gnu
  qemu-system-arm cpio gzip openssl python3 python3-pyelftools
  python3-cryptography)
# Building OP-TEE OS from its tag needs the 32-bit compiler as well, and git.
[ -n "$bundle" ] || host_packages+=(gcc-arm-linux-gnueabihf git)
. "$repo/scripts/lib/packages.sh"
ensure_packages optee "${host_packages[@]}" || die "missing Debian packages"

# --- 2. Debian arm64 packages ------------------------------------------------
step "Debian arm64 packages"
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  dpkg --add-architecture arm64
fi
if ! apt-cache show tee-supplicant:arm64 >/dev/null 2>&1; then
  apt-get update -qq -o DPkg::Lock::Timeout=900
fi
kernel_pkg=$(apt-cache depends linux-image-arm64:arm64 2>/dev/null |
  sed -n 's/^ *Depends: \(linux-image-[0-9][^:]*\).*/\1/p' | head -1)
[ -n "$kernel_pkg" ] || die "no linux-image-arm64:arm64 kernel package found"
debs=$out/debs
sysroot=$out/sysroot
mkdir -p "$debs"
guest_packages=("$kernel_pkg" busybox-static libc6 libteec1 tee-supplicant optee-client-dev)
want=()
for p in "${guest_packages[@]}"; do
  ls "$debs/${p}_"*_arm64.deb >/dev/null 2>&1 || want+=("$p:arm64")
done
if [ ${#want[@]} -gt 0 ]; then
  (cd "$debs" && apt-get download -q -o DPkg::Lock::Timeout=900 "${want[@]}")
fi
# Unpacked again only when the set of packages changed.
deb_files=$(for p in "${guest_packages[@]}"; do ls "$debs/${p}_"*_arm64.deb | head -1; done)
if [ "$(cat "$sysroot/.debs" 2>/dev/null)" != "$deb_files" ]; then
  rm -rf "$sysroot" && mkdir -p "$sysroot"
  for f in $deb_files; do dpkg-deb -x "$f" "$sysroot"; done
  echo "$deb_files" >"$sysroot/.debs"
fi
kernel=$(ls "$sysroot"/boot/vmlinuz-*-arm64 | head -1)
kver=${kernel##*/vmlinuz-}
echo "kernel $kver"

# --- 3. OP-TEE OS, its TA dev kit, TF-A ---------------------------------------
platform=$out/platform
bundle_tar=optee-qemu_armv8a-4.9.0.tar.gz
bundle_sha256=cabf5e3c4f8fff9574761bbee83d206599dd094f5996559168c8c6dbdb9e73e0
if [ -n "$bundle" ]; then
  step "platform from the bundle $bundle"
  [ -f "$bundle/$bundle_tar" ] || die "no $bundle_tar in $bundle"
  stamp=$platform/.from-$bundle_sha256
  if [ ! -f "$stamp" ]; then
    echo "$bundle_sha256  $bundle/$bundle_tar" | sha256sum -c --quiet ||
      die "$bundle/$bundle_tar does not have the pinned checksum"
    rm -rf "$platform" && mkdir -p "$platform"
    tar -xzf "$bundle/$bundle_tar" -C "$platform" --strip-components=1
    touch "$stamp"
  fi
else
  # No bundle: the release tags, built with the same commands as the bundle.
  step "platform built from the release tags (OP-TEE OS 4.9.0, TF-A v2.14.0)"
  src=$out/src
  mkdir -p "$src" "$platform/optee" "$platform/tf-a"
  [ -d "$src/optee_os" ] || git clone --depth 1 --branch 4.9.0 \
    https://github.com/OP-TEE/optee_os.git "$src/optee_os"
  [ -d "$src/tf-a" ] || git clone --depth 1 --branch v2.14.0 \
    https://github.com/ARM-software/arm-trusted-firmware.git "$src/tf-a"
  make -C "$src/optee_os" -j"$jobs" PLATFORM=vexpress-qemu_armv8a \
    CFG_ARM64_core=y CROSS_COMPILE64=aarch64-linux-gnu- \
    CROSS_COMPILE32=arm-linux-gnueabihf- CROSS_COMPILE=aarch64-linux-gnu- \
    PYTHON3=/usr/bin/python3 CFG_RPMB_FS=y CFG_RPMB_WRITE_KEY=y \
    CFG_RPMB_TESTKEY=y O=out/arm-rpmb
  cp "$src"/optee_os/out/arm-rpmb/core/tee-{header,pager,pageable}_v2.bin \
    "$src/optee_os/out/arm-rpmb/conf.mk" "$platform/optee/"
  rm -rf "$platform/export-ta_arm64"
  cp -r "$src/optee_os/out/arm-rpmb/export-ta_arm64" "$platform/"
  # bl1, bl2 and bl31 do not depend on the kernel given as BL33 (the FIP is
  # made again below).
  make -C "$src/tf-a" -j"$jobs" CROSS_COMPILE=aarch64-linux-gnu- PLAT=qemu \
    SPD=opteed BL32_RAM_LOCATION=tdram ARM_LINUX_KERNEL_AS_BL33=1 \
    BL32="$platform/optee/tee-header_v2.bin" \
    BL32_EXTRA1="$platform/optee/tee-pager_v2.bin" \
    BL32_EXTRA2="$platform/optee/tee-pageable_v2.bin" \
    BL33="$kernel" all fip
  cp "$src"/tf-a/build/qemu/release/bl{1,2,31}.bin "$src/tf-a/tools/fiptool/fiptool" \
    "$platform/tf-a/"
fi
dev_kit=$platform/export-ta_arm64
for f in optee/tee-header_v2.bin optee/tee-pager_v2.bin optee/tee-pageable_v2.bin \
         tf-a/bl1.bin tf-a/bl2.bin tf-a/bl31.bin tf-a/fiptool export-ta_arm64/mk/ta_dev_kit.mk; do
  [ -e "$platform/$f" ] || die "the platform has no $f"
done
grep -q '^CFG_RPMB_FS=y' "$dev_kit/host_include/conf.mk" ||
  die "OP-TEE OS was built without CFG_RPMB_FS=y (RPMB storage)"

# --- 4. the TA and the client tests -------------------------------------------
step "keymaster TA with the OP-TEE TA dev kit"
make -C "$repo/keymaster_ta" -j"$jobs" TA_DEV_KIT_DIR="$dev_kit" \
  CROSS_COMPILE=aarch64-linux-gnu- O="$out/ta" >"$out/ta.log" 2>&1 ||
  { tail -40 "$out/ta.log"; die "the TA did not build (log: $out/ta.log)"; }
ta_uuid=258be795-f9ca-40e6-a869-9ce6886c5d5d
[ -f "$out/ta/$ta_uuid.ta" ] || die "no $ta_uuid.ta"
ls -l "$out/ta/$ta_uuid.ta"

step "client tests, cross-built against optee-client-dev:arm64"
aarch64-linux-gnu-g++ -std=c++17 -O2 -Wall -Wextra -Werror \
  -I"$repo" -isystem "$sysroot/usr/include" \
  "$repo/keymaster_ta/testing/km_e2e_cases.cc" \
  "$repo/keymaster_ta/testing/km_e2e_commands.cc" \
  "$repo/keymaster_ta/testing/optee/km_e2e_guest.cc" \
  -L"$sysroot/usr/lib/aarch64-linux-gnu" -lteec \
  -Wl,-rpath-link,"$sysroot/usr/lib/aarch64-linux-gnu" \
  -static-libstdc++ -static-libgcc -o "$out/km_e2e_guest"

# --- 5. firmware, initramfs, QEMU ---------------------------------------------
step "firmware (TF-A, OP-TEE, kernel $kver)"
fw=$out/fw
mkdir -p "$fw"
rm -f "$fw/fip.bin"
"$platform/tf-a/fiptool" create --tb-fw "$platform/tf-a/bl2.bin" \
  --soc-fw "$platform/tf-a/bl31.bin" \
  --tos-fw "$platform/optee/tee-header_v2.bin" \
  --tos-fw-extra1 "$platform/optee/tee-pager_v2.bin" \
  --tos-fw-extra2 "$platform/optee/tee-pageable_v2.bin" \
  --nt-fw "$kernel" "$fw/fip.bin"
cp "$platform/tf-a/bl1.bin" "$fw/flash.bin"
dd if="$fw/fip.bin" of="$fw/flash.bin" seek=64 bs=4096 conv=notrunc status=none

step "initramfs"
ir=$out/initramfs
rm -rf "$ir" && mkdir -p "$ir"/{bin,lib/modules,lib/optee_armtz,usr/sbin,usr/lib/aarch64-linux-gnu}
cp "$sysroot/bin/busybox" "$ir/bin/"
ln -s busybox "$ir/bin/sh"
cp -a "$sysroot/lib/aarch64-linux-gnu" "$ir/lib/"
cp -a "$sysroot/lib/ld-linux-aarch64.so.1" "$ir/lib/"
cp -a "$sysroot"/usr/lib/aarch64-linux-gnu/libteec.so* "$ir/usr/lib/aarch64-linux-gnu/"
cp "$sysroot/usr/sbin/tee-supplicant" "$ir/usr/sbin/"
cp "$sysroot/lib/modules/$kver/kernel/drivers/tee/tee.ko" \
  "$sysroot/lib/modules/$kver/kernel/drivers/tee/optee/optee.ko" "$ir/lib/modules/"
cp "$out/ta/$ta_uuid.ta" "$ir/lib/optee_armtz/"
cp "$out/km_e2e_guest" "$ir/bin/"
cp "$here/init" "$ir/init"
# Only what the guest runs: the C library's other parts stay out.
rm -rf "$ir"/lib/aarch64-linux-gnu/gconv "$ir"/lib/aarch64-linux-gnu/audit
(cd "$ir" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -6) >"$fw/initrd.cpio.gz"
initrd_size=$(stat -c %s "$fw/initrd.cpio.gz")
echo "initramfs: $initrd_size bytes"

step "booting QEMU (limit ${boot_limit}s)"
console=$out/console.log
rm -f "$console" "$out/secure.log"
set +e
timeout --foreground -k 5 "$boot_limit" qemu-system-aarch64 \
  -M virt,secure=on -cpu cortex-a57 -smp 2 -m 1024 -nographic \
  -nic none -monitor none -serial file:"$console" -serial file:"$out/secure.log" \
  -bios "$fw/flash.bin" -kernel "$kernel" \
  -append "console=ttyAMA0 initrd=0x48000000,$initrd_size rdinit=/init panic=1 quiet" -no-reboot \
  -device loader,file="$fw/initrd.cpio.gz",addr=0x48000000,force-raw=on \
  </dev/null
qemu_rc=$?
set -e
[ $qemu_rc -eq 124 ] && { tail -30 "$console"; die "the guest did not finish within ${boot_limit}s"; }
grep -E '^(km-guest|KM-CASE|KM-FAIL|KM-TIME|KM-GUEST-EXIT|[0-9]+ passed)' "$console" | tr -d '\r' || true
guest_rc=$(sed -n 's/^KM-GUEST-EXIT \([0-9]*\).*/\1/p' "$console" | tr -d '\r' | tail -1)
[ -n "$guest_rc" ] || { tail -30 "$console"; die "the guest did not report (console: $console)"; }

# --- 6. openssl checks on the host --------------------------------------------
step "openssl checks of the guest's outputs"
check_rc=0
# The TA was built with the development provisioning set, whose wrapping
# key the blob and command 137 checks need.
wrapping_key=$(awk '$1 == "keyblob_wrapping_key" { print $2 }' \
  "$repo/keymaster_ta/provisioning/development/provisioning.txt")
tr -d '\r' <"$console" |
  KM_E2E_WRAPPING_KEY=$wrapping_key bash "$repo/keymaster_ta/testing/km_e2e_check.sh" ||
  check_rc=$?

step "done in $(( $(date +%s) - t0 ))s"
if [ "$guest_rc" != 0 ] || [ $check_rc != 0 ]; then
  die "client tests in the guest: exit $guest_rc; openssl checks: exit $check_rc (console: $console)"
fi
echo "optee-test: PASSED (keymaster TA on OP-TEE 4.9.0 in QEMU)"
