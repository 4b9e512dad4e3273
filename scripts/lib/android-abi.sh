# Android ABIs of libondel.so and the tools that read their ELF files:
# sourced by scripts/aar.sh and scripts/check-aar.sh.

# abi_tool_prefix ABI: the binutils prefix for the ABI's libraries (Debian's
# cross binutils, which read NDK builds as well).
abi_tool_prefix() {
  case "$1" in
    arm64-v8a) echo aarch64-linux-gnu- ;;
    armeabi-v7a) echo arm-linux-gnueabihf- ;;
    x86_64) echo "" ;;
    *) echo "unknown ABI '$1' (arm64-v8a, armeabi-v7a or x86_64)" >&2; return 1 ;;
  esac
}

# abi_elf_machine ABI: the machine readelf -h names for the ABI.
abi_elf_machine() {
  case "$1" in
    arm64-v8a) echo AArch64 ;;
    armeabi-v7a) echo ARM ;;
    x86_64) echo "Advanced Micro Devices X86-64" ;;
    *) echo "unknown ABI '$1' (arm64-v8a, armeabi-v7a or x86_64)" >&2; return 1 ;;
  esac
}
