/*
 * Computes MD5 digests through libcrypto and offers the byte-order and memory helpers beside them.
 * A message needs MD5Init, then any number of MD5Update calls, then MD5Final; all its state lives
 * in the caller's context. A libcrypto failure in these three steps surfaces as
 * std::runtime_error.
 */
#include "MD5.h"

#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

namespace {

// These libcrypto calls report success as 1.
void require(int ok) {
    if (ok != 1) throw std::runtime_error("libcrypto MD5 digest failed");
}

}  // namespace

MD5_CTX::~MD5_CTX() {
    // Freeing null does nothing, so a context that never saw MD5Init can be destroyed too.
    EVP_MD_CTX_free(evp);
}

void MD5::MD5Init(MD5_CTX* context) {
    // Allocated on first use only; later messages reuse the same libcrypto context.
    if (context->evp == nullptr) context->evp = EVP_MD_CTX_new();
    if (context->evp == nullptr) throw std::runtime_error("libcrypto MD5 digest failed");
    require(EVP_DigestInit_ex(context->evp, EVP_md5(), nullptr));
}

void MD5::MD5Update(MD5_CTX* context, const unsigned char* input, unsigned int inputLen) {
    require(EVP_DigestUpdate(context->evp, input, inputLen));
}

void MD5::MD5Final(unsigned char digest[16], MD5_CTX* context) {
    unsigned int written = 0;
    require(EVP_DigestFinal_ex(context->evp, digest, &written));
    // Reset clears libcrypto's copy of the state; the context is kept for
    // the next MD5Init.
    EVP_MD_CTX_reset(context->evp);
}

void MD5::Encode(unsigned char* output, const UINT4* input, unsigned int len) {
    // Only whole words are written: with len 10, j takes 0 and 4, and bytes 8 and 9 stay
    // untouched. The word 0x12345678 becomes 78 56 34 12.
    for (unsigned int i = 0, j = 0; j + 3 < len; i++, j += 4) {
        output[j] = static_cast<unsigned char>(input[i] & 0xff);
        output[j + 1] = static_cast<unsigned char>((input[i] >> 8) & 0xff);
        output[j + 2] = static_cast<unsigned char>((input[i] >> 16) & 0xff);
        output[j + 3] = static_cast<unsigned char>((input[i] >> 24) & 0xff);
    }
}

void MD5::Decode(UINT4* output, const unsigned char* input, unsigned int len) {
    for (unsigned int i = 0, j = 0; j + 3 < len; i++, j += 4) {
        // Each byte is widened before its shift; as a plain int, 0x80 shifted by 24 would not fit.
        output[i] = static_cast<UINT4>(input[j]) | (static_cast<UINT4>(input[j + 1]) << 8) |
                    (static_cast<UINT4>(input[j + 2]) << 16) | (static_cast<UINT4>(input[j + 3]) << 24);
    }
}

void MD5::MD5_memcpy(unsigned char* output, const unsigned char* input, unsigned int len) {
    // With length 0 the pointers may be null, which memcpy does not allow even then.
    if (len != 0) std::memcpy(output, input, len);
}

void MD5::MD5_memset(unsigned char* output, int value, unsigned int len) {
    if (len != 0) std::memset(output, value, len);
}
