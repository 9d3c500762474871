// SHA-256 message digest (FIPS 180-4) over libcrypto, of texts and files.
#pragma once

#include <openssl/types.h>

#include <string>

/// One SHA-256 computation at a time; back in its initial state after each
/// digest. Failures are thrown as std::string texts.
class CSHA {
public:
    /// The initial state; throws std::runtime_error when libcrypto cannot
    /// start a SHA-256 digest.
    CSHA();
    ~CSHA();
    CSHA(const CSHA&) = delete;
    CSHA& operator=(const CSHA&) = delete;

    /// Back to the initial state: no data, length 0.
    void Reset();
    /// Appends len bytes of data to the message; throws for a negative len.
    void AddData(const char* data, int len);
    /// Writes the 32 digest bytes of the message to out and returns to the
    /// initial state; throws when no data was added since the last reset.
    void FinalDigest(char* out);
    /// Compresses the held 64-byte block into the hash state.
    void Transform();
    /// Writes the 32 digest bytes of the file to out; throws when the file
    /// cannot be opened and when it is empty.
    void DigestFile(const std::string& path, char* out);
    /// Sets out (65 bytes) to the digest of the file at input (isFile) or of
    /// the text input as 64 lower-case hexadecimal characters.
    void CalculateSHA256(const std::string& input, bool isFile, char* out);

    /// Sets out to two lower-case hexadecimal characters per byte of data.
    static void Binary2Hex(const unsigned char* data, int len, char* out);
    /// Writes byte as two lower-case hexadecimal characters and a zero.
    static void Char2Hex(unsigned char byte, char* out);
    /// Reads two characters "0"-"9" or "A"-"F" into byte; false at any other.
    static bool Hex2Char(const char* text, unsigned char& byte);
    /// Reads len pairs as Hex2Char does into out; false at the first bad one.
    static bool Hex2Binary(const char* text, unsigned char* out, int len);

private:
    /// Passes len bytes straight to libcrypto.
    void compress(const unsigned char* data, size_t len);

    static const char saucHex[17];

    bool m_bAddData;
    EVP_MD_CTX* m_pContext;  // holds the eight hash words
    unsigned int m_auiCount[2];
    unsigned char m_aucBuffer[64];
};
