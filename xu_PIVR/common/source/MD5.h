// MD5 message digest (RFC 1321) over libcrypto.
#pragma once

#include <openssl/types.h>

#include <cstdint>

typedef uint32_t UINT4;

/// One MD5 computation. libcrypto keeps the four state words, the message
/// length and the pending partial block; this record owns that context.
struct MD5_CTX {
    MD5_CTX() = default;
    ~MD5_CTX();
    MD5_CTX(const MD5_CTX&) = delete;
    MD5_CTX& operator=(const MD5_CTX&) = delete;

    EVP_MD_CTX* evp = nullptr;
};

/// The RFC 1321 routines, without data of their own.
class MD5 {
public:
    /// Starts a new message in context; throws std::runtime_error when
    /// libcrypto cannot start an MD5 digest.
    void MD5Init(MD5_CTX* context);
    /// Appends inputLen bytes of input to the message.
    void MD5Update(MD5_CTX* context, const unsigned char* input, unsigned int inputLen);
    /// Writes the 16 digest bytes of the message and wipes the context.
    void MD5Final(unsigned char digest[16], MD5_CTX* context);

    /// Writes len / 4 words of input as little-endian bytes to output.
    void Encode(unsigned char* output, const UINT4* input, unsigned int len);
    /// Reads len bytes of input as little-endian words into output.
    void Decode(UINT4* output, const unsigned char* input, unsigned int len);
    /// Copies len bytes from input to output.
    void MD5_memcpy(unsigned char* output, const unsigned char* input, unsigned int len);
    /// Sets len bytes of output to value.
    void MD5_memset(unsigned char* output, int value, unsigned int len);
};
