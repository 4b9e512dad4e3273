/* A qemu-user plugin that counts the guest instructions a program executes:
 * each translated block adds its instruction count to one counter every time
 * it runs (an inline add, so counting costs little), and the total is
 * written when the program exits, to the file given as "out=PATH" or else to
 * standard error as "insns N". Exact for single-threaded guests; threads
 * share the counter without atomics (the modem's tools run one thread).
 *   qemu-aarch64 -cpu cortex-a76 -plugin ./insn_count.so,out=n.txt prog ...
 */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <qemu-plugin.h>

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

static uint64_t insns;
static const char* out_path;

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &insns,
                                           qemu_plugin_tb_n_insns(tb));
}

static void on_exit(qemu_plugin_id_t id, void* data) {
  (void)id;
  (void)data;
  FILE* f = out_path != NULL ? fopen(out_path, "w") : NULL;
  fprintf(f != NULL ? f : stderr, "insns %" PRIu64 "\n", insns);
  if (f != NULL) fclose(f);
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info,
                                           int argc, char** argv) {
  (void)info;
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "out=", 4) == 0) out_path = argv[i] + 4;
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, on_exit, NULL);
  return 0;
}
