#!/usr/bin/env bash
# Boots provenad in a throw-away device root with a sample factory image and
# shows what it did. The root is a temporary directory entered with chroot
# inside a private mount namespace, so the machine's own paths stay untouched.
set -euo pipefail
build=${1:-build}
bin="$build/provenad/provenad"
mkimage="$build/platform/host/storage/make_storage_image"

private_ns=$(realpath scripts/lib/private-mount-namespace.sh)

# A skipped part ends with "skipped: <reason>" and status 77.
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: a private mount namespace and chroot need root"
  exit 77
fi
# Every step the boot needs (the namespace, private mounts, "/" made a mount
# point in a plain chroot) is tried once before anything is built.
if ! why=$("$private_ns" true 2>&1); then
  echo "skipped: no private mount namespace here: ${why:-unknown reason}"
  exit 77
fi
for f in "$bin" "$mkimage"; do
  [ -x "$f" ] || { echo "missing $f: build first (make build)"; exit 1; }
done
bin=$(realpath "$bin")

root=$(mktemp -d /tmp/provenad_demo.XXXXXX)
trap 'rm -rf "$root"' EXIT

# The device as the factory left it.
mkdir -p "$root"/{usr,proc,metadata,data/misc/wifi,dev/__properties__} \
  "$root"/sys/class/android_usb/android0 \
  "$root"/config/usb_gadget/g1/strings/0x409
for lib in lib lib64 lib32; do
  [ -e "/$lib" ] && ln -s "usr/$lib" "$root/$lib"
done
: > "$root/provenad"
: > "$root/sys/class/android_usb/android0/iSerial"
"$mkimage" vendor "$root/dev/vendor_storage" "7=calibration" "1=VXD26A1B2C3D4E5F"
"$mkimage" sys "$root/dev/vxnand_sys_storage" 24 \
  "SYS-SERIAL-000000000001" "HW0123456789ABCDEF0123456789ABCD"
printf 'console=ttyS0 androidboot.mode=normal SecureBootCheckOk=1 quiet\n' \
  > "$root/proc/cmdline"
printf 'true' > "$root/dev/__properties__/ro.boot.copy_oem"
printf 'demo_board' > "$root/dev/__properties__/ro.board.platform"
mkdir -p "$root"/oem/pre_set_del/{Music,Movies/trailers} "$root"/oem/pre_set/app/Notes
printf 'ogg' > "$root/oem/pre_set_del/Music/ringtone.ogg"
printf 'mp4' > "$root/oem/pre_set_del/Movies/trailers/intro.mp4"
printf 'apk' > "$root/oem/pre_set/app/Notes/Notes.apk"
chown 1000:1000 "$root/data"
chmod 0771 "$root/data"

boot() {
  rm -f "$root/provenad.log"
  "$private_ns" sh -c '
    set -e
    mount --rbind /usr "$1/usr"
    mount -o remount,bind,ro "$1/usr"
    mount --bind "$2" "$1/provenad"
    cd "$1"
    umask 022
    exec chroot "$1" /usr/bin/env -i ANDROID_LOG_FILE=/provenad.log /provenad
  ' boot "$root" "$bin"
}

props() {
  for p in "$root"/dev/__properties__/*; do
    printf '  %-28s = "%s"\n' "$(basename "$p")" "$(cat "$p")"
  done
}

echo "--- first boot (factory image: vendor serial, system sector, secure boot)"
rc=0; boot || rc=$?; echo "exit status: $rc"
echo "properties:"
props
echo "serial cache /data/misc/wifi/serialno: \"$(cat "$root/data/misc/wifi/serialno")\"" \
  "($(stat -c '%a' "$root/data/misc/wifi/serialno"))"
echo "USB gadget serial: \"$(cat "$root/sys/class/android_usb/android0/iSerial")\""
echo "OEM presets copied into /data (mode owner:group path):"
(cd "$root" && find data -path data/misc -prune -o -printf '  %m %U:%G /%p\n' | sort -k3)
echo "/metadata/view_cts.ini ($(stat -c '%a' "$root/metadata/view_cts.ini")):"
sed 's/^/  /' "$root/metadata/view_cts.ini"
echo "system log (buffer priority tag: text), $(wc -l < "$root/provenad.log") records:"
grep -v -e 'generate_device_serialno, temp' -e '^3 6 Provenad: [0-9a-f]* [0-9a-f]* [0-9a-f]* [0-9a-f]*$' \
  "$root/provenad.log" | sed 's/^/  /'
echo "  (hex dump lines and per-character generator lines left out)"

echo "--- second boot (no factory serial any more, first boot over)"
rm -f "$root/dev/vendor_storage" "$root/dev/vxnand_sys_storage"
printf 'false' > "$root/dev/__properties__/persist.sys.first_booting"
rc=0; boot || rc=$?; echo "exit status: $rc"
echo "sys.serialno = \"$(cat "$root/dev/__properties__/sys.serialno")\"" \
  "(the cached serial); persist.sys.hid = \"$(cat "$root/dev/__properties__/persist.sys.hid")\""
grep -c 'start copy file' "$root/provenad.log" | sed 's/^/files copied: /' || true
