// tee_client: opens a session to a trusted application and invokes commands,
// printing each result code and every output parameter.
//
//   tee_client --uuid <uuid> [--rpmb <n>] [--open <p0> <p1> <p2> <p3>]
//              invoke <cmd> [<p0> [<p1> [<p2> [<p3>]]]] [invoke ...]
//
// The session is opened with one value input (a = the --rpmb value, default
// 0, b = 0) unless --open gives the four open parameters. Parameter forms
// (slots left out are none):
//   -  or none              no parameter
//   vi:A[,B]  vio:A[,B]  vo  value input, inout, output (decimal or 0x..)
//   mi:SRC                   memory reference input
//   mio:SRC[,cap=N]          inout; the capacity defaults to the input size
//   mo:N                     output with capacity N bytes
// SRC is hex:<digits>, str:<text>, file:<path>, zero:<n> or null. An output
// or inout reference may end with ,out=<path> to write its bytes (as many as
// the returned size, at most the capacity) to a file instead of printing
// them in hex.
//
// Output, one block per call:
//   open: result 0x00000000 origin 4
//   invoke 110: result 0x00000000 origin 4
//     p2: a 0 b 0
//     p0: size 291 data 3082...
// Exit status: 0 when every call succeeded, 1 when one failed, 2 on a usage
// error.
//
//   tee_client --start | --stop | --status
// starts the trusted OS service (the library also does so at the first
// open), stops it (its instances are destroyed first) or tells whether it
// runs, on the socket of TEE_HOST_SOCKET or the per-user default.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tee_client_api.h"
#include "tee_host_client.h"
#include "tee_uuid.h"

namespace {

struct Param {
  uint32_t type = TEEC_NONE;
  uint32_t a = 0, b = 0;
  bool null = false;
  std::vector<uint8_t> data;  // the buffer handed to the call (capacity)
  std::string out_path;
};

struct Call {
  uint32_t cmd = 0;
  Param params[4];
};

bool ParseNumber(const std::string& s, uint32_t* v) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long n = strtoull(s.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || n > 0xFFFFFFFFull || s[0] == '-') return false;
  *v = static_cast<uint32_t>(n);
  return true;
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
    out->insert(out->end(), buf, buf + n);
    if (out->size() > TEEC_CONFIG_SHAREDMEM_MAX_SIZE) break;
  }
  bool ok = !ferror(f) && out->size() <= TEEC_CONFIG_SHAREDMEM_MAX_SIZE;
  fclose(f);
  return ok;
}

bool ParseSource(const std::string& s, Param* p, std::string* err) {
  if (s == "null") {
    p->null = true;
    return true;
  }
  if (s.rfind("hex:", 0) == 0) {
    if (tee_host::ParseHexBytes(s.substr(4), &p->data)) return true;
    *err = "bad hex digits";
  } else if (s.rfind("str:", 0) == 0) {
    std::string t = s.substr(4);
    p->data.assign(t.begin(), t.end());
    return true;
  } else if (s.rfind("file:", 0) == 0) {
    if (ReadFileBytes(s.substr(5), &p->data)) return true;
    *err = "cannot read " + s.substr(5);
  } else if (s.rfind("zero:", 0) == 0) {
    uint32_t n = 0;
    if (ParseNumber(s.substr(5), &n) && n <= TEEC_CONFIG_SHAREDMEM_MAX_SIZE) {
      p->data.assign(n, 0);
      return true;
    }
    *err = "bad size";
  } else {
    *err = "unknown source (hex:, str:, file:, zero:, null)";
  }
  return false;
}

// Takes ",key=value" off the end of s when present.
bool TakeOption(std::string* s, const char* key, std::string* value) {
  std::string tag = std::string(",") + key + "=";
  size_t at = s->rfind(tag);
  if (at == std::string::npos) return false;
  *value = s->substr(at + tag.size());
  s->erase(at);
  return true;
}

bool ParseParam(std::string s, Param* p, std::string* err) {
  *p = Param();
  if (s == "-" || s == "none") return true;
  size_t colon = s.find(':');
  std::string kind = s.substr(0, colon);
  std::string rest = colon == std::string::npos ? "" : s.substr(colon + 1);
  if (kind == "vo" && colon == std::string::npos) {
    p->type = TEEC_VALUE_OUTPUT;
    return true;
  }
  if (kind == "vi" || kind == "vio") {
    p->type = kind == "vi" ? TEEC_VALUE_INPUT : TEEC_VALUE_INOUT;
    size_t comma = rest.find(',');
    if (ParseNumber(rest.substr(0, comma), &p->a) &&
        (comma == std::string::npos || ParseNumber(rest.substr(comma + 1), &p->b))) {
      return true;
    }
    *err = "bad value";
    return false;
  }
  if (kind == "mi" || kind == "mio" || kind == "mo") {
    p->type = kind == "mi" ? TEEC_MEMREF_TEMP_INPUT
              : kind == "mo" ? TEEC_MEMREF_TEMP_OUTPUT
                             : TEEC_MEMREF_TEMP_INOUT;
    if (kind != "mi") TakeOption(&rest, "out", &p->out_path);
    std::string cap_text;
    bool has_cap = kind == "mio" && TakeOption(&rest, "cap", &cap_text);
    if (kind == "mo") {
      uint32_t cap = 0;
      if (rest == "null") {
        p->null = true;
        return true;
      }
      if (!ParseNumber(rest, &cap) || cap > TEEC_CONFIG_SHAREDMEM_MAX_SIZE) {
        *err = "bad capacity";
        return false;
      }
      p->data.assign(cap, 0);
      return true;
    }
    if (!ParseSource(rest, p, err)) return false;
    if (has_cap) {
      uint32_t cap = 0;
      if (!ParseNumber(cap_text, &cap) || cap > TEEC_CONFIG_SHAREDMEM_MAX_SIZE) {
        *err = "bad capacity";
        return false;
      }
      p->data.resize(cap, 0);
    }
    return true;
  }
  *err = "unknown parameter kind";
  return false;
}

void ToOperation(Param* params, TEEC_Operation* op) {
  memset(op, 0, sizeof(*op));
  uint32_t types[4];
  for (int i = 0; i < 4; ++i) {
    Param& p = params[i];
    types[i] = p.type;
    if (p.type == TEEC_VALUE_INPUT || p.type == TEEC_VALUE_INOUT || p.type == TEEC_VALUE_OUTPUT) {
      op->params[i].value.a = p.a;
      op->params[i].value.b = p.b;
    } else if (p.type != TEEC_NONE) {
      op->params[i].tmpref.buffer = p.null ? nullptr : p.data.data();
      op->params[i].tmpref.size = p.null ? 0 : p.data.size();
    }
  }
  op->paramTypes = TEEC_PARAM_TYPES(types[0], types[1], types[2], types[3]);
}

// Prints the outputs; false when an output file cannot be written.
bool Report(const char* what, TEEC_Result res, uint32_t origin, const Param* params,
            const TEEC_Operation& op) {
  printf("%s: result 0x%08x origin %u\n", what, res, origin);
  bool ok = true;
  for (int i = 0; i < 4; ++i) {
    const Param& p = params[i];
    if (p.type == TEEC_VALUE_OUTPUT || p.type == TEEC_VALUE_INOUT) {
      printf("  p%d: a %u b %u\n", i, op.params[i].value.a, op.params[i].value.b);
    } else if (p.type == TEEC_MEMREF_TEMP_OUTPUT || p.type == TEEC_MEMREF_TEMP_INOUT) {
      size_t size = op.params[i].tmpref.size;
      size_t shown = size < p.data.size() ? size : p.data.size();
      printf("  p%d: size %zu", i, size);
      if (size > p.data.size()) printf(" (capacity %zu)", p.data.size());
      if (!p.out_path.empty()) {
        FILE* f = fopen(p.out_path.c_str(), "wb");
        bool written = f != nullptr && fwrite(p.data.data(), 1, shown, f) == shown;
        if (f != nullptr && fclose(f) != 0) written = false;
        printf(" -> %s%s\n", p.out_path.c_str(), written ? "" : " (write failed)");
        ok = ok && written;
      } else {
        printf(" data ");
        for (size_t k = 0; k < shown; ++k) printf("%02x", p.data[k]);
        printf("\n");
      }
    }
  }
  fflush(stdout);
  return ok;
}

int Usage(const char* why) {
  fprintf(stderr, "tee_client: %s\n", why);
  fprintf(stderr,
          "usage: tee_client --uuid <uuid> [--rpmb <n>] [--open <p0> <p1> <p2> <p3>]\n"
          "                  invoke <cmd> [<p0> [<p1> [<p2> [<p3>]]]] [invoke ...]\n"
          "       tee_client --start | --stop | --status\n");
  return 2;
}

bool ParseUuid(const std::string& s, TEEC_UUID* u) {
  TEE_UUID parsed;
  if (!tee_host::ParseUuid(s, &parsed)) return false;
  static_assert(sizeof(parsed) == sizeof(*u), "UUID layouts differ");
  memcpy(u, &parsed, sizeof(parsed));
  return true;
}

// --start, --stop and --status.
int ControlService(const std::string& what) {
  const std::string path = tee_host::ServiceSocketPath();
  std::string why;
  if (what == "--status") {
    bool running = tee_host::ServiceRunning(path);
    printf("trusted OS service on %s: %s\n", path.c_str(), running ? "running" : "not running");
    return running ? 0 : 1;
  }
  if (what == "--start") {
    printf("starting the trusted OS service on %s\n", path.c_str());
    fflush(stdout);
    if (!tee_host::StartService(path, &why)) {
      printf("failed: %s\n", why.c_str());
      return 1;
    }
    printf("running; its log is %s.log\n", path.c_str());
    return 0;
  }
  printf("stopping the trusted OS service on %s\n", path.c_str());
  fflush(stdout);
  if (!tee_host::StopService(path, &why)) {
    printf("failed: %s\n", why.c_str());
    return 1;
  }
  printf("stopped\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--start" || std::string(argv[1]) == "--stop" ||
                    std::string(argv[1]) == "--status")) {
    return ControlService(argv[1]);
  }
  TEEC_UUID uuid;
  bool have_uuid = false;
  Param open_params[4];
  open_params[0].type = TEEC_VALUE_INPUT;
  std::vector<Call> calls;
  std::string err;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--uuid" && i + 1 < argc) {
      if (!ParseUuid(argv[++i], &uuid)) return Usage("bad uuid");
      have_uuid = true;
    } else if (a == "--rpmb" && i + 1 < argc) {
      if (!ParseNumber(argv[++i], &open_params[0].a)) return Usage("bad --rpmb value");
    } else if (a == "--open" && i + 4 < argc) {
      for (int k = 0; k < 4; ++k) {
        if (!ParseParam(argv[++i], &open_params[k], &err)) return Usage(("--open: " + err).c_str());
      }
    } else if (a == "invoke") {
      break;
    } else {
      return Usage(("unexpected argument " + a).c_str());
    }
  }
  if (!have_uuid) return Usage("--uuid is required");
  while (i < argc) {
    if (std::string(argv[i]) != "invoke" || i + 1 >= argc) return Usage("expected invoke <cmd>");
    Call c;
    if (!ParseNumber(argv[i + 1], &c.cmd)) return Usage("bad command id");
    i += 2;
    for (int k = 0; i < argc && std::string(argv[i]) != "invoke"; ++k, ++i) {
      if (k == 4) return Usage("more than four parameters");
      if (!ParseParam(argv[i], &c.params[k], &err)) {
        return Usage((std::string(argv[i]) + ": " + err).c_str());
      }
    }
    calls.push_back(std::move(c));
  }

  TEEC_Context ctx;
  TEEC_Result res = TEEC_InitializeContext(nullptr, &ctx);
  if (res != TEEC_SUCCESS) {
    printf("context: result 0x%08x\n", res);
    return 1;
  }
  TEEC_Session session;
  TEEC_Operation op;
  ToOperation(open_params, &op);
  uint32_t origin = 0;
  res = TEEC_OpenSession(&ctx, &session, &uuid, TEEC_LOGIN_PUBLIC, nullptr, &op, &origin);
  bool all_ok = Report("open", res, origin, open_params, op) && res == TEEC_SUCCESS;
  if (res == TEEC_SUCCESS) {
    for (Call& c : calls) {
      ToOperation(c.params, &op);
      res = TEEC_InvokeCommand(&session, c.cmd, &op, &origin);
      std::string what = "invoke " + std::to_string(c.cmd);
      all_ok = Report(what.c_str(), res, origin, c.params, op) && all_ok && res == TEEC_SUCCESS;
    }
    TEEC_CloseSession(&session);
  }
  TEEC_FinalizeContext(&ctx);
  return all_ok ? 0 : 1;
}
