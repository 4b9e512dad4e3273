// Attestation: the attestation keys and certificate chains with their
// instance caches and build-supplied fallback (vx_attestation.cc, which also
// serves commands 138-140), kept in the secure storage (vx_storage.h).
#ifndef KEYMASTER_TA_VX_ATTESTATION_H_
#define KEYMASTER_TA_VX_ATTESTATION_H_

// Attestation caches: per algorithm (RSA, EC) the attestation key and three
// certificates, each in a 2048-byte buffer that counts as loaded once it
// starts with a DER SEQUENCE (0x30). They are filled on first use from the
// objects "PrivateKey.<alg>", "CertificateChain.<alg>.length" (1 byte) and
// "CertificateChain.<alg>.<i>" (i = 0, 1, 2), and never invalidated: later
// provisioning takes effect in a new instance. A missing key, or one larger
// than its buffer, is replaced by the build's fallback key with a chain
// length of 2; a missing or oversized certificate reads as empty.
#define VX_ATTESTATION_CACHE_SIZE 2048u

// Empties the attestation caches; called when the instance is created.
void vx_attestation_cache_reset(void);

#endif  // KEYMASTER_TA_VX_ATTESTATION_H_
