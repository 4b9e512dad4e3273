// Persistent objects in the secure storage the last session open selected
// (commands 141 and 142, and the readers and writer the attestation caches
// use). Opens use VX_STORAGE_OPEN_FLAGS, creates VX_STORAGE_CREATE_FLAGS;
// progress is traced at info level. Object identifiers always reach the TEE
// from TA memory: the GP API forbids an identifier in shared memory (a
// client's buffer), and one longer than TEE_OBJECT_ID_MAX_LEN, so a command's
// identifier is copied first and a longer one refused.
//
// Stored layout of command 141: the object's data is the payload; when the
// payload is shorter than the object identifier, the identifier's remaining
// bytes follow it (the object starts out holding its identifier and the
// payload overwrites it from position 0). For example a 1-byte payload under
// a 27-byte identifier stores 27 bytes: the payload byte, then identifier
// bytes 1..26. That content is composed first and stored in one create, so
// a write that is interrupted (the platform dies) leaves the previous object
// as it was instead of an object holding only its identifier.
#include "keymaster_ta/vx_storage.h"

#include "keymaster_ta/vx_km_handlers.h"
#include "keymaster_ta/vx_libc.h"
#include "keymaster_ta/vx_ta_state.h"
#include "keymaster_ta/vx_trace.h"

namespace {

// An object identifier in TA memory.
struct ObjectId {
  uint8_t bytes[TEE_OBJECT_ID_MAX_LEN];
  uint32_t len;
};

TEE_Result copy_id(const void* id, uint32_t len, ObjectId* out) {
  if (len > TEE_OBJECT_ID_MAX_LEN || (id == nullptr && len != 0)) {
    VX_ERR("object identifier of %u bytes refused", len);
    return TEE_ERROR_BAD_PARAMETERS;
  }
  if (len != 0) memcpy(out->bytes, id, len);
  out->len = len;
  return TEE_SUCCESS;
}

uint32_t storage_of(uint8_t rpmb) {
  return rpmb == 1 ? TEE_STORAGE_PRIVATE_RPMB : TEE_STORAGE_PRIVATE_REE;
}

// The content an object written with `data` under `id` holds: data, then
// the identifier bytes beyond data's length. *out is TEE_Malloc'd.
TEE_Result compose_content(const void* id, uint32_t id_len, const void* data,
                           uint32_t size, uint8_t** out, uint32_t* out_len) {
  const uint32_t len = size > id_len ? size : id_len;
  uint8_t* buf = static_cast<uint8_t*>(TEE_Malloc(len, 0));
  if (buf == nullptr) return TEE_ERROR_OUT_OF_MEMORY;
  if (size != 0) memcpy(buf, data, size);
  if (id_len > size)
    memcpy(buf + size, static_cast<const uint8_t*>(id) + size, id_len - size);
  *out = buf;
  *out_len = len;
  return TEE_SUCCESS;
}

// Creates (or, with OVERWRITE, replaces) object `id` holding `data` laid
// out by compose_content, in one atomic step; *obj is the open handle.
TEE_Result create_object(uint32_t storage, const ObjectId& id,
                         const void* data, uint32_t size, const char* func,
                         TEE_ObjectHandle* obj) {
  uint8_t* content = nullptr;
  uint32_t content_len = 0;
  TEE_Result res =
      compose_content(id.bytes, id.len, data, size, &content, &content_len);
  if (res != TEE_SUCCESS) {
    VX_ERR_IN(func,
                     "Malloc storage content memory FAILED!");
    return res;
  }
  res = TEE_CreatePersistentObject(storage, id.bytes, id.len,
                                   VX_STORAGE_CREATE_FLAGS, TEE_HANDLE_NULL,
                                   content, content_len, obj);
  vx_wipe(content, content_len);
  TEE_Free(content);
  VX_INFO_IN(func,
                   res == TEE_SUCCESS ? "TEE_CreatePersistentObject success !\n"
                                      : "failed to creat storage with res = %x\n",
                   res);
  return res;
}

// Reads `size` bytes back from position 0 and compares them with `data`.
// A mismatch is only traced; read failures are returned.
TEE_Result verify_object(TEE_ObjectHandle obj, const void* data, uint32_t size,
                         const char* func) {
  TEE_Result res = TEE_SeekObjectData(obj, 0, TEE_DATA_SEEK_SET);
  if (res != TEE_SUCCESS) {
    VX_INFO_IN(func,
                     "failed to seek storage with res = %x\n", res);
    return res;
  }
  VX_INFO_IN(func,
                   "TEE_SeekObjectData success !\n");
  uint8_t* back = static_cast<uint8_t*>(TEE_Malloc(size, 0));
  if (back == nullptr) return TEE_ERROR_OUT_OF_MEMORY;
  vx_tee_len_t count = 0;
  res = TEE_ReadObjectData(obj, back, size, &count);
  if (res != TEE_SUCCESS) {
    VX_INFO_IN(func,
                     "failed to read storage with res = %x\n", res);
  } else {
    VX_INFO_IN(func,
                     "TEE_ReadObjectData success !\n");
    const bool same = count == size && (size == 0 || memcmp(back, data, size) == 0);
    VX_INFO_IN(func,
                     same ? "TA Storage : verify success\n"
                          : "TA Storage : verify failed\n");
  }
  vx_wipe(back, size);
  TEE_Free(back);
  return res;
}

// Opens `name`, reads up to *len bytes from position 0 into buf. With
// `whole`, an object larger than *len is refused (TEE_ERROR_SHORT_BUFFER)
// instead of being read in part.
TEE_Result read_object(uint8_t rpmb, const char* name, uint32_t name_len,
                       uint8_t* buf, uint32_t* len, bool whole,
                       const char* func) {
  VX_INFO_IN(func, "(%s) filename(%.*s) !\n",
                   "read_securedata", static_cast<int>(name_len), name);
  ObjectId id;
  TEE_Result res = copy_id(name, name_len, &id);
  if (res != TEE_SUCCESS) return res;
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  res = TEE_OpenPersistentObject(storage_of(rpmb), id.bytes, id.len,
                                 VX_STORAGE_OPEN_FLAGS, &obj);
  if (res == TEE_ERROR_ITEM_NOT_FOUND) {
    *len = 0;
    VX_INFO_IN(func,
                     "TEE_ITEM_NOT_FOUND return !\n");
    return TEE_SUCCESS;
  }
  if (res != TEE_SUCCESS) {
    VX_ERR_IN(func,
                     "failed to open storage with res = %x\n", res);
    return res;
  }
  if (whole) {
    TEE_ObjectInfo info;
    TEE_GetObjectInfo1(obj, &info);
    if (info.dataSize > *len) {
      VX_ERR_IN(func,
                       "object of %u bytes does not fit %u bytes",
                       info.dataSize, *len);
      TEE_CloseObject(obj);
      return TEE_ERROR_SHORT_BUFFER;
    }
  }
  res = TEE_SeekObjectData(obj, 0, TEE_DATA_SEEK_SET);
  if (res != TEE_SUCCESS) {
    VX_ERR_IN(func,
                     "failed to seek storage with res = %x\n", res);
  } else {
    vx_tee_len_t count = 0;
    res = TEE_ReadObjectData(obj, buf, *len, &count);
    if (res != TEE_SUCCESS) {
      VX_ERR_IN(func,
                       "failed to read storage with res = %x\n", res);
    } else {
      VX_INFO_IN(func,
                       "TEE_ReadObjectData success !\n");
      *len = static_cast<uint32_t>(count);
    }
  }
  TEE_CloseObject(obj);
  return res;
}

}  // namespace

TEE_Result read_securedata(uint8_t rpmb, const char* name, uint32_t name_len,
                           uint8_t* buf, uint32_t* len) {
  if (name == nullptr || len == nullptr || (buf == nullptr && *len != 0))
    return TEE_ERROR_BAD_PARAMETERS;
  return read_object(rpmb, name, name_len, buf, len, false, __func__);
}

TEE_Result read_securedata_whole(uint8_t rpmb, const char* name,
                                 uint32_t name_len, uint8_t* buf,
                                 uint32_t* len) {
  if (name == nullptr || len == nullptr || (buf == nullptr && *len != 0))
    return TEE_ERROR_BAD_PARAMETERS;
  return read_object(rpmb, name, name_len, buf, len, true, __func__);
}

TEE_Result write_securedata(uint8_t rpmb, const char* name, uint32_t name_len,
                            const uint8_t* data, uint32_t size) {
  if (name == nullptr || (data == nullptr && size != 0))
    return TEE_ERROR_BAD_PARAMETERS;
  VX_INFO("(%s) filename(%.*s) datasize(%d) !\n", __func__,
          static_cast<int>(name_len), name, size);
  const uint32_t storage = storage_of(rpmb);
  ObjectId id;
  TEE_Result res = copy_id(name, name_len, &id);
  if (res != TEE_SUCCESS) return res;
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  res = TEE_OpenPersistentObject(storage, id.bytes, id.len,
                                 VX_STORAGE_OPEN_FLAGS, &obj);
  if (res == TEE_ERROR_ITEM_NOT_FOUND) {
    // A new object is created with its final content in one step.
    res = create_object(storage, id, data, size, __func__, &obj);
    if (res != TEE_SUCCESS) return res;
  } else if (res != TEE_SUCCESS) {
    VX_INFO("failed to open storage with res = %x\n", res);
    return res;
  } else {
    // An existing object is overwritten from position 0, not truncated.
    res = TEE_WriteObjectData(obj, data, size);
    if (res != TEE_SUCCESS) {
      VX_INFO("failed to write storage with res = %x\n", res);
      TEE_CloseObject(obj);
      return res;
    }
  }
  VX_INFO("TEE_WriteObjectData success !\n");
  res = verify_object(obj, data, size, __func__);
  TEE_CloseObject(obj);
  return res;
}

TEE_Result vx_tee_km_uboot_loaddata(uint32_t, TEE_Param params[TEE_NUM_PARAMS]) {
  const void* data = params[1].memref.buffer;
  const uint32_t size = static_cast<uint32_t>(params[1].memref.size);
  if (params[0].memref.buffer == nullptr || (data == nullptr && size != 0))
    return TEE_ERROR_BAD_PARAMETERS;
  ObjectId id;
  TEE_Result res =
      copy_id(params[0].memref.buffer,
              static_cast<uint32_t>(params[0].memref.size), &id);
  if (res != TEE_SUCCESS) return res;
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  // OVERWRITE replaces an existing object, atomically with its new content.
  res = create_object(vx_ta_storage_id(), id, data, size, __func__, &obj);
  if (res != TEE_SUCCESS) return res;
  res = verify_object(obj, data, size, __func__);
  TEE_CloseObject(obj);
  return res;
}

TEE_Result vx_tee_km_uboot_readdata(uint32_t, TEE_Param params[TEE_NUM_PARAMS]) {
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  if (params[0].memref.buffer == nullptr ||
      (params[1].memref.buffer == nullptr && params[1].memref.size != 0))
    return TEE_ERROR_BAD_PARAMETERS;
  ObjectId id;
  TEE_Result res =
      copy_id(params[0].memref.buffer,
              static_cast<uint32_t>(params[0].memref.size), &id);
  if (res != TEE_SUCCESS) return res;
  res = TEE_OpenPersistentObject(vx_ta_storage_id(), id.bytes, id.len,
                                 VX_STORAGE_OPEN_FLAGS, &obj);
  if (res == TEE_ERROR_ITEM_NOT_FOUND) {
    VX_INFO("TEE_OpenPersistentObject fail, file not exit !\n");
    return res;
  }
  if (res != TEE_SUCCESS) {
    VX_INFO("failed to open storage with res = %x\n", res);
    return res;
  }
  // p1.size is left as the client gave it; an object shorter than that
  // leaves the rest of p1 untouched. The data comes through TA memory: a
  // trusted OS may refuse to read an object into shared memory.
  const uint32_t want = static_cast<uint32_t>(params[1].memref.size);
  uint8_t* bounce = static_cast<uint8_t*>(TEE_Malloc(want != 0 ? want : 1, 0));
  if (bounce == nullptr) {
    TEE_CloseObject(obj);
    return TEE_ERROR_OUT_OF_MEMORY;
  }
  vx_tee_len_t count = 0;
  res = TEE_ReadObjectData(obj, bounce, want, &count);
  if (res != TEE_SUCCESS) {
    VX_INFO("failed to read storage with res = %x\n", res);
  } else {
    VX_INFO("TEE_ReadObjectData success !\n");
    if (count != 0) memcpy(params[1].memref.buffer, bounce, count);
  }
  vx_wipe(bounce, want != 0 ? want : 1);
  TEE_Free(bounce);
  TEE_CloseObject(obj);
  return res;
}
