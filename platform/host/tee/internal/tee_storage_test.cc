// Persistent objects: data stream semantics, separate storages, sharing
// rules, corruption, and atomic replacement when the process dies mid-write.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tee_host_runtime.h"
#include "tee_internal_api.h"
#include "testing/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kAll = 0x437;  // read, write, write-meta, share both, overwrite

class TeeStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = ondel_testing::MakeTempDir("tee_storage_test");
    ASSERT_FALSE(root_.empty());
    tee_host::SetStorageRoot(root_);
    TEE_UUID owner = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
    tee_host::SetStorageOwner(owner);
  }
  void TearDown() override {
    ondel_testing::RemoveTree(root_);
  }

  static TEE_Result Create(uint32_t storage, const std::string& id, const Bytes& data,
                           TEE_ObjectHandle* obj, uint32_t flags = kAll) {
    return TEE_CreatePersistentObject(storage, id.data(), static_cast<uint32_t>(id.size()), flags,
                                      TEE_HANDLE_NULL, data.data(), static_cast<uint32_t>(data.size()), obj);
  }

  static Bytes ReadAll(uint32_t storage, const std::string& id, TEE_Result* res = nullptr) {
    TEE_ObjectHandle obj = TEE_HANDLE_NULL;
    TEE_Result r = TEE_OpenPersistentObject(storage, id.data(), static_cast<uint32_t>(id.size()),
                                            TEE_DATA_FLAG_ACCESS_READ | TEE_DATA_FLAG_SHARE_READ, &obj);
    if (res) *res = r;
    if (r != TEE_SUCCESS) return {};
    Bytes out(4096);
    uint32_t n = 0;
    EXPECT_EQ(TEE_ReadObjectData(obj, out.data(), static_cast<uint32_t>(out.size()), &n), TEE_SUCCESS);
    out.resize(n);
    TEE_CloseObject(obj);
    return out;
  }

  std::string root_;
};

TEST_F(TeeStorage, WriteAtPositionKeepsTheRestAndSeekBounds) {
  // Created with the id as initial data and then overwritten from 0, the
  // object keeps the id's remaining bytes after the new data.
  std::string id = "CertificateChain.RSA.length";
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  ASSERT_EQ(Create(TEE_STORAGE_PRIVATE_REE, id, Bytes(id.begin(), id.end()), &obj), TEE_SUCCESS);
  uint8_t one = 3;
  ASSERT_EQ(TEE_WriteObjectData(obj, &one, 1), TEE_SUCCESS);
  TEE_ObjectInfo info;
  TEE_GetObjectInfo1(obj, &info);
  EXPECT_EQ(info.dataSize, 27u);
  EXPECT_EQ(info.dataPosition, 1u);
  // Writing past the end fills the gap with zeros; seeking before the
  // start lands at the start; reading at the end gives nothing.
  ASSERT_EQ(TEE_SeekObjectData(obj, 2, TEE_DATA_SEEK_END), TEE_SUCCESS);
  ASSERT_EQ(TEE_WriteObjectData(obj, "Z", 1), TEE_SUCCESS);
  ASSERT_EQ(TEE_SeekObjectData(obj, -100, TEE_DATA_SEEK_CUR), TEE_SUCCESS);
  uint8_t buf[64];
  uint32_t n = 0;
  ASSERT_EQ(TEE_ReadObjectData(obj, buf, sizeof(buf), &n), TEE_SUCCESS);
  ASSERT_EQ(n, 30u);
  Bytes want(id.begin(), id.end());
  want[0] = 3;
  want.push_back(0);
  want.push_back(0);
  want.push_back('Z');
  EXPECT_EQ(Bytes(buf, buf + n), want);
  ASSERT_EQ(TEE_ReadObjectData(obj, buf, sizeof(buf), &n), TEE_SUCCESS);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(TEE_SeekObjectData(obj, 0x7FFFFFFF, TEE_DATA_SEEK_SET), TEE_SUCCESS);
  EXPECT_EQ(TEE_SeekObjectData(obj, 0x7FFFFFFF, TEE_DATA_SEEK_CUR), TEE_SUCCESS);
  EXPECT_EQ(TEE_SeekObjectData(obj, 2, TEE_DATA_SEEK_CUR), TEE_ERROR_OVERFLOW);
  EXPECT_EQ(TEE_WriteObjectData(obj, "x", 1), TEE_ERROR_STORAGE_NO_SPACE) << "16 MiB at most";
  ASSERT_EQ(TEE_TruncateObjectData(obj, 4), TEE_SUCCESS);
  TEE_CloseObject(obj);
  EXPECT_EQ(ReadAll(TEE_STORAGE_PRIVATE_REE, id), (Bytes{3, 'e', 'r', 't'}));
}

TEST_F(TeeStorage, EmptyReadIntoANullBufferReadsNothing) {
  // What a client's zero-sized output reference arrives as.
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  ASSERT_EQ(Create(TEE_STORAGE_PRIVATE_REE, "k", Bytes{1, 2, 3}, &obj), TEE_SUCCESS);
  ASSERT_EQ(TEE_SeekObjectData(obj, 0, TEE_DATA_SEEK_SET), TEE_SUCCESS);
  uint32_t n = 99;
  EXPECT_EQ(TEE_ReadObjectData(obj, nullptr, 0, &n), TEE_SUCCESS);
  EXPECT_EQ(n, 0u);
  TEE_ObjectInfo info;
  TEE_GetObjectInfo1(obj, &info);
  EXPECT_EQ(info.dataPosition, 0u);
  TEE_CloseObject(obj);
}

TEST_F(TeeStorage, StoragesAreSeparateAndMissingObjectsReported) {
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  ASSERT_EQ(Create(TEE_STORAGE_PRIVATE_RPMB, "PrivateKey.EC", {1, 2, 3}, &obj), TEE_SUCCESS);
  TEE_CloseObject(obj);
  TEE_Result r;
  EXPECT_EQ(ReadAll(TEE_STORAGE_PRIVATE_RPMB, "PrivateKey.EC"), (Bytes{1, 2, 3}));
  ReadAll(TEE_STORAGE_PRIVATE_REE, "PrivateKey.EC", &r);
  EXPECT_EQ(r, TEE_ERROR_ITEM_NOT_FOUND);
  // TEE_STORAGE_PRIVATE is the REE-backed storage.
  ASSERT_EQ(Create(TEE_STORAGE_PRIVATE, "x", {9}, nullptr), TEE_SUCCESS);
  EXPECT_EQ(ReadAll(TEE_STORAGE_PRIVATE_REE, "x"), Bytes{9});
  ReadAll(0x12345678, "x", &r);
  EXPECT_EQ(r, TEE_ERROR_ITEM_NOT_FOUND);
  // Ids are at most 64 bytes; a longer one ends the TA, as the GP API says
  // (a TA checks an id that comes from a client before using it).
  EXPECT_DEATH(Create(TEE_STORAGE_PRIVATE_REE, std::string(65, 'i'), {1}, nullptr), "panicked");
  EXPECT_EQ(Create(TEE_STORAGE_PRIVATE_REE, std::string(64, 'i'), {1}, nullptr), TEE_SUCCESS);
}

// Where the GP API makes the TA at fault, the TA ends (as on a GP TEE), so
// that host tests meet the faults a device would: OVERWRITE on an open, and
// an object id or object data in the entry call's client shared memory.
TEST_F(TeeStorage, WhatTheTaMustNotPassEndsIt) {
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  ASSERT_EQ(Create(TEE_STORAGE_PRIVATE_REE, "obj", {1, 2, 3}, nullptr), TEE_SUCCESS);
  EXPECT_DEATH(TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE_REE, "obj", 3, kAll, &obj), "panicked");
  EXPECT_DEATH(Create(TEE_STORAGE_PRIVATE_REE, "obj", {1}, nullptr, kAll | 0x10000u), "panicked");

  // A client buffer of the call in progress, and TA memory beside it.
  uint8_t client[64] = {'o', 'b', 'j'};
  uint8_t mine[64] = {'o', 'b', 'j'};
  const tee_host_shared_region region = {client, sizeof(client)};
  tee_host_shared_memory_set(&region, 1);
  EXPECT_DEATH(TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE_REE, client, 3, TEE_DATA_FLAG_ACCESS_READ,
                                        &obj),
               "panicked");
  EXPECT_DEATH(TEE_CreatePersistentObject(TEE_STORAGE_PRIVATE_REE, client, 3, kAll, TEE_HANDLE_NULL,
                                          nullptr, 0, nullptr),
               "panicked");
  EXPECT_DEATH(TEE_CreatePersistentObject(TEE_STORAGE_PRIVATE_REE, mine, 3, kAll, TEE_HANDLE_NULL,
                                          client, 4, nullptr),
               "panicked");
  ASSERT_EQ(TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE_REE, mine, 3,
                                     TEE_DATA_FLAG_ACCESS_READ | TEE_DATA_FLAG_ACCESS_WRITE, &obj),
            TEE_SUCCESS);
  uint32_t n = 0;
  EXPECT_DEATH(TEE_ReadObjectData(obj, client + 8, 3, &n), "panicked");
  EXPECT_DEATH(TEE_WriteObjectData(obj, client + 8, 3), "panicked");
  // The same calls from TA memory are served.
  EXPECT_EQ(TEE_ReadObjectData(obj, mine + 8, 3, &n), TEE_SUCCESS);
  EXPECT_EQ(3u, n);
  EXPECT_EQ(TEE_WriteObjectData(obj, mine, 3), TEE_SUCCESS);
  TEE_CloseObject(obj);
  // After the call the client's buffer is no longer shared memory.
  tee_host_shared_memory_set(nullptr, 0);
  ASSERT_EQ(TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE_REE, client, 3, TEE_DATA_FLAG_ACCESS_READ, &obj),
            TEE_SUCCESS);
  TEE_CloseObject(obj);
}

TEST_F(TeeStorage, CreateOverwriteAndSharingRules) {
  TEE_ObjectHandle a = TEE_HANDLE_NULL, b = TEE_HANDLE_NULL;
  ASSERT_EQ(Create(TEE_STORAGE_PRIVATE_REE, "obj", {1}, &a, TEE_DATA_FLAG_ACCESS_READ), TEE_SUCCESS);
  // Open without share flags: nobody else may open it, nor replace it.
  EXPECT_EQ(TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE_REE, "obj", 3, TEE_DATA_FLAG_ACCESS_READ, &b),
            TEE_ERROR_ACCESS_CONFLICT);
  EXPECT_EQ(Create(TEE_STORAGE_PRIVATE_REE, "obj", {2}, &b), TEE_ERROR_ACCESS_CONFLICT);
  TEE_CloseObject(a);
  EXPECT_EQ(Create(TEE_STORAGE_PRIVATE_REE, "obj", {2}, &b, TEE_DATA_FLAG_ACCESS_READ),
            TEE_ERROR_ACCESS_CONFLICT) << "exists, no overwrite flag";
  ASSERT_EQ(Create(TEE_STORAGE_PRIVATE_REE, "obj", {2}, &b), TEE_SUCCESS);
  // Two shared handles see one data stream.
  ASSERT_EQ(TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE_REE, "obj", 3, kAll & ~TEE_DATA_FLAG_OVERWRITE, &a),
            TEE_SUCCESS);
  ASSERT_EQ(TEE_WriteObjectData(b, "\x07\x08", 2), TEE_SUCCESS);
  uint8_t buf[4];
  uint32_t n = 0;
  ASSERT_EQ(TEE_ReadObjectData(a, buf, 4, &n), TEE_SUCCESS);
  EXPECT_EQ(Bytes(buf, buf + n), (Bytes{7, 8}));
  TEE_CloseObject(a);
  // Rename and delete.
  ASSERT_EQ(TEE_RenamePersistentObject(b, "new", 3), TEE_SUCCESS);
  TEE_Result r;
  ReadAll(TEE_STORAGE_PRIVATE_REE, "obj", &r);
  EXPECT_EQ(r, TEE_ERROR_ITEM_NOT_FOUND);
  ASSERT_EQ(TEE_CloseAndDeletePersistentObject1(b), TEE_SUCCESS);
  ReadAll(TEE_STORAGE_PRIVATE_REE, "new", &r);
  EXPECT_EQ(r, TEE_ERROR_ITEM_NOT_FOUND);
}

TEST_F(TeeStorage, KeyObjectsKeepTheirAttributes) {
  TEE_ObjectHandle key = TEE_HANDLE_NULL;
  ASSERT_EQ(TEE_AllocateTransientObject(TEE_TYPE_AES, 256, &key), TEE_SUCCESS);
  ASSERT_EQ(TEE_GenerateKey(key, 256, nullptr, 0), TEE_SUCCESS);
  uint8_t secret[32], back[32];
  uint32_t len = 32;
  ASSERT_EQ(TEE_GetObjectBufferAttribute(key, TEE_ATTR_SECRET_VALUE, secret, &len), TEE_SUCCESS);
  ASSERT_EQ(TEE_CreatePersistentObject(TEE_STORAGE_PRIVATE_RPMB, "k", 1, kAll, key, nullptr, 0, nullptr),
            TEE_SUCCESS);
  TEE_FreeTransientObject(key);
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  ASSERT_EQ(TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE_RPMB, "k", 1, TEE_DATA_FLAG_ACCESS_READ, &obj),
            TEE_SUCCESS);
  TEE_ObjectInfo info;
  TEE_GetObjectInfo1(obj, &info);
  EXPECT_EQ(info.objectType, TEE_TYPE_AES);
  EXPECT_EQ(info.objectSize, 256u);
  len = 32;
  ASSERT_EQ(TEE_GetObjectBufferAttribute(obj, TEE_ATTR_SECRET_VALUE, back, &len), TEE_SUCCESS);
  EXPECT_EQ(memcmp(secret, back, 32), 0);
  TEE_CloseObject(obj);
}

TEST_F(TeeStorage, DamagedFilesAreCorruptObjects) {
  ASSERT_EQ(Create(TEE_STORAGE_PRIVATE_REE, "d", {1, 2, 3, 4}, nullptr), TEE_SUCCESS);
  std::string path = root_ + "/ree/11111111-2222-3333-0404-040404040404/obj-64";
  for (int damage = 0; damage < 2; ++damage) {
    SCOPED_TRACE(damage);
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f.good());
    if (damage == 0) {
      f.seekp(30);
      f.put('\x55');  // a data byte: the checksum no longer matches
    }
    f.close();
    if (damage == 1) {
      ASSERT_EQ(truncate(path.c_str(), 10), 0);
    }
    TEE_Result r;
    ReadAll(TEE_STORAGE_PRIVATE_REE, "d", &r);
    EXPECT_EQ(r, TEE_ERROR_CORRUPT_OBJECT);
  }
}

TEST_F(TeeStorage, DeathDuringAWriteLeavesTheOldObject) {
  ASSERT_EQ(Create(TEE_STORAGE_PRIVATE_REE, "atomic", Bytes(100, 0x11), nullptr), TEE_SUCCESS);
  for (const char* bytes : {"0", "20", "90", "100000"}) {
    SCOPED_TRACE(bytes);
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("TEE_HOST_CRASH_WRITE_BYTES", bytes, 1);
      TEE_ObjectHandle obj = TEE_HANDLE_NULL;
      if (TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE_REE, "atomic", 6, kAll & ~TEE_DATA_FLAG_OVERWRITE,
                                   &obj) != TEE_SUCCESS) {
        _exit(1);
      }
      Bytes fresh(200, 0x22);
      TEE_WriteObjectData(obj, fresh.data(), 200);
      _exit(0);  // not reached: the write ends the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 86);
    EXPECT_EQ(ReadAll(TEE_STORAGE_PRIVATE_REE, "atomic"), Bytes(100, 0x11));
  }
  // The leftover partial file does not stand in the way of the next write.
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  ASSERT_EQ(TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE_REE, "atomic", 6, TEE_DATA_FLAG_ACCESS_WRITE, &obj),
            TEE_SUCCESS);
  ASSERT_EQ(TEE_WriteObjectData(obj, "\x33", 1), TEE_SUCCESS);
  TEE_CloseObject(obj);
  Bytes want(100, 0x11);
  want[0] = 0x33;
  EXPECT_EQ(ReadAll(TEE_STORAGE_PRIVATE_REE, "atomic"), want);
}

TEST_F(TeeStorage, TwoProcessesReplacingOneObjectNeverMixTheirFiles) {
  // Two instances of a multi-instance application store the same object at
  // once: each stored object is one writer's whole file.
  fflush(nullptr);
  pid_t pids[2];
  for (int w = 0; w < 2; ++w) {
    pids[w] = fork();
    ASSERT_GE(pids[w], 0);
    if (pids[w] == 0) {
      const Bytes data(4000, w == 0 ? 0xAA : 0xBB);
      for (int i = 0; i < 150; ++i) {
        TEE_ObjectHandle obj = TEE_HANDLE_NULL;
        if (Create(TEE_STORAGE_PRIVATE_REE, "shared", data, &obj) != TEE_SUCCESS) _exit(1);
        TEE_CloseObject(obj);
      }
      _exit(0);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a store failed";
  }
  TEE_Result r;
  Bytes got = ReadAll(TEE_STORAGE_PRIVATE_REE, "shared", &r);
  ASSERT_EQ(r, TEE_SUCCESS);
  EXPECT_TRUE(got == Bytes(4000, 0xAA) || got == Bytes(4000, 0xBB));
}

}  // namespace
