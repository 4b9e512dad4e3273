// A minimal, strict DER reader and writer for the key codecs.
//
// An object is tag, length octets, content. Length octets are either one
// octet below 0x80 (the length itself) or 0x81..0x84 followed by one to four
// big-endian length octets; the indefinite form (0x80) and longer forms are
// refused. INTEGER contents are unsigned magnitudes here: a reader may strip
// the 0x00 octet that DER puts in front of a magnitude whose top bit is set,
// and a writer may add it back.
//
// Every reader call is given the end of its input and never reads at or past
// it: an object whose header or content would reach beyond the end is refused
// with TEE_ERROR_BAD_FORMAT before any of its content is looked at.
#ifndef KEYMASTER_TA_VX_ASN1_H_
#define KEYMASTER_TA_VX_ASN1_H_

#include <stdint.h>

#include "keymaster_ta/vx_tee.h"

#define VX_ASN1_SEQUENCE 0x30
#define VX_ASN1_INTEGER 0x02
#define VX_ASN1_BIT_STRING 0x03
#define VX_ASN1_OCT_STRING 0x04
#define VX_ASN1_OID 0x06
#define VX_ASN1_CONTEXT0 0xA0
#define VX_ASN1_CONTEXT1 0xA1

// Most octets asn1_compose_len writes.
#define VX_ASN1_MAX_LEN_OCTETS 5

// Reads the header of the object at data, which must carry `tag`.
// header_len receives the bytes before the content and content_len the
// content's length; with strip_sign_byte a leading 0x00 in front of an octet
// with its top bit set counts as header. Fails with TEE_ERROR_BAD_FORMAT on a
// different tag, an unsupported length form, or an object that does not end
// at or before `end`; with TEE_ERROR_BAD_PARAMETERS on null arguments.
TEE_Result asn1_get_object(const uint8_t* data, const uint8_t* end, uint8_t tag,
                           bool strip_sign_byte, uint32_t* header_len,
                           uint32_t* content_len);

// Cursor form of asn1_get_object: reads the object at *pos, returns its
// content and advances *pos past the whole object.
TEE_Result asn1_read(const uint8_t** pos, const uint8_t* end, uint8_t tag,
                     bool strip_sign_byte, const uint8_t** content,
                     uint32_t* content_len);

// Opens the SEQUENCE that must span exactly the len bytes at data; *pos is
// then its first content octet. Failures are logged in func's name: not_seq
// when there is no SEQUENCE, and "<name> data_len is not match. <len_name>=
// ..." when its length differs from len (TEE_ERROR_BAD_FORMAT).
TEE_Result asn1_open_outer(const uint8_t* data, uint32_t len,
                           const uint8_t** pos, const char* func,
                           const char* not_seq, const char* name,
                           const char* len_name);

// Writes the DER length octets of len (at most VX_ASN1_MAX_LEN_OCTETS) to out.
TEE_Result asn1_compose_len(uint32_t len, uint8_t* out, uint32_t* out_len);

// Writes tag, length and content to out (capacity out_max); with
// add_sign_byte a 0x00 is put in front of content whose first octet has its
// top bit set. out_len receives the bytes written; TEE_ERROR_SHORT_BUFFER when
// they do not fit.
TEE_Result asn1_set_object(const uint8_t* content, uint32_t content_len,
                           uint8_t tag, bool add_sign_byte, uint8_t* out,
                           uint32_t out_max, uint32_t* out_len);

// Puts a header with `tag` in front of the body_len bytes at buf by moving
// them right; cap is the capacity of buf. total_len receives header plus body.
TEE_Result asn1_wrap(uint8_t tag, uint8_t* buf, uint32_t cap, uint32_t body_len,
                     uint32_t* total_len);

#endif  // KEYMASTER_TA_VX_ASN1_H_
