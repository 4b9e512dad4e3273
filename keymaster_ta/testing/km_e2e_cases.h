// End-to-end cases of the keymaster TA through the TEE Client API, one
// source for two harnesses: vx_km_e2e_test (gtest, host TEE) and
// testing/optee/km_e2e_guest.cc (a plain program in the OP-TEE guest). Each
// case drives whole commands as the normal-world keymaster service does;
// what an independent party must check (signatures, ciphertexts, MACs,
// exported keys) is printed as "KMOUT <case>.<name> <hex>" lines, which
// testing/km_e2e_check.sh checks with the openssl command on the host.
#ifndef KEYMASTER_TA_TESTING_KM_E2E_CASES_H_
#define KEYMASTER_TA_TESTING_KM_E2E_CASES_H_

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "tee_client_api.h"

namespace km_e2e {

using Bytes = std::vector<uint8_t>;

// What a case reports to its harness.
class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void Fail(const char* file, int line, const std::string& what) = 0;
  // One line for the host-side checks.
  virtual void Output(const std::string& name, const Bytes& data) = 0;
  // A figure for the reader (time per operation); checked by nobody.
  virtual void Note(const std::string& line) { (void)line; }
};

// A case's surroundings: the client context, the reporter, the case name.
class Env {
 public:
  Env(TEEC_Context* ctx, Reporter* rep, const char* name)
      : ctx_(ctx), rep_(rep), name_(name) {}
  TEEC_Context* ctx() { return ctx_; }
  bool Check(bool ok, const char* file, int line, const std::string& what) {
    if (!ok) {
      rep_->Fail(file, line, what);
      failed_ = true;
    }
    return ok;
  }
  void Output(const std::string& name, const Bytes& data) {
    rep_->Output(std::string(name_) + "." + name, data);
  }
  void Note(const std::string& line) {
    rep_->Note(std::string(name_) + ": " + line);
  }
  bool failed() const { return failed_; }

 private:
  TEEC_Context* ctx_;
  Reporter* rep_;
  const char* name_;
  bool failed_ = false;
};

struct Case {
  const char* name;
  void (*run)(Env& env);
};

// Every case, in the order they run. Cases that store objects use
// identifiers of their own; attestation expects nothing provisioned for EC
// and RSA before it runs (a fresh secure storage).
const std::vector<Case>& Cases();

// Seconds on the monotonic clock.
double MonotonicSeconds();

}  // namespace km_e2e

#endif  // KEYMASTER_TA_TESTING_KM_E2E_CASES_H_
