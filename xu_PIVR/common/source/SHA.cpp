/*
 * Computes SHA-256 digests with libcrypto, fed piecewise from memory or from a file. AddData
 * collects bytes until a 64-byte block is full and passes full blocks on; FinalDigest flushes the
 * remainder and resets the object for the next message. The bit count is the shared state: it also
 * tells how many bytes the block buffer holds. The hexadecimal helpers are static and touch none
 * of this.
 */
#include "SHA.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "DoubleBuffering.h"
#include "OsServices.h"

namespace {

const int kRingSize = 1024;
const int kChunkSize = 384;

// The libcrypto digest calls used here return 1 on success.
void require(int ok) {
    if (ok != 1) throw std::runtime_error("libcrypto SHA-256 digest failed");
}

}  // namespace

const char CSHA::saucHex[17] = "0123456789abcdef";

CSHA::CSHA() : m_bAddData(false), m_pContext(EVP_MD_CTX_new()), m_auiCount{0, 0}, m_aucBuffer{} {
    if (m_pContext == nullptr) throw std::runtime_error("libcrypto SHA-256 digest failed");
    // The destructor does not run when a constructor throws, so the context must be freed here.
    try {
        Reset();
    } catch (...) {
        EVP_MD_CTX_free(m_pContext);
        throw;
    }
}

CSHA::~CSHA() {
    EVP_MD_CTX_free(m_pContext);
}

void CSHA::Reset() {
    m_bAddData = false;
    m_auiCount[0] = 0;
    m_auiCount[1] = 0;
    std::memset(m_aucBuffer, 0, sizeof m_aucBuffer);
    require(EVP_DigestInit_ex(m_pContext, EVP_sha256(), nullptr));
}

void CSHA::compress(const unsigned char* data, size_t len) {
    require(EVP_DigestUpdate(m_pContext, data, len));
}

void CSHA::Transform() {
    compress(m_aucBuffer, sizeof m_aucBuffer);
}

void CSHA::AddData(const char* data, int len) {
    if (len < 0) throw std::string("FileDigest ERROR: in CSHA::AddData(), Data Length should be >= 0!");
    // Set even for len 0, so adding an empty text still permits FinalDigest.
    m_bAddData = true;
    // The low count word is in bits: after 100 bytes it is 800, 800 >> 3 is 100, and 100 modulo 64
    // leaves 36 bytes held.
    size_t held = (m_auiCount[0] >> 3) & 0x3F;
    // Added in 64 bits so that a carry out of the low word reaches the high one.
    uint64_t bits = ((static_cast<uint64_t>(m_auiCount[1]) << 32) | m_auiCount[0]) + static_cast<uint64_t>(len) * 8;
    m_auiCount[0] = static_cast<unsigned int>(bits);
    m_auiCount[1] = static_cast<unsigned int>(bits >> 32);

    if (len == 0) return;

    const unsigned char* in = reinterpret_cast<const unsigned char*>(data);
    size_t left = static_cast<size_t>(len);
    if (held != 0) {
        size_t room = sizeof m_aucBuffer - held;
        if (left < room) {
            std::memcpy(m_aucBuffer + held, in, left);
            return;
        }
        // Completes the held block first, to keep the bytes in order. With 36 held and 100
        // arriving, 28 go here, 64 go straight to libcrypto and 8 are held, matching 200 modulo
        // 64.
        std::memcpy(m_aucBuffer + held, in, room);
        Transform();
        in += room;
        left -= room;
    }
    // Whole blocks go to libcrypto in one call rather than through the held
    // block one at a time.
    size_t whole = left & ~static_cast<size_t>(0x3F);
    if (whole != 0) compress(in, whole);
    if (left > whole) std::memcpy(m_aucBuffer, in + whole, left - whole);
}

void CSHA::FinalDigest(char* out) {
    if (!m_bAddData) throw std::string("FileDigest ERROR: in CSHA::FinalDigest(), No data Added before call!");
    size_t held = (m_auiCount[0] >> 3) & 0x3F;
    // Only the unpadded remainder is passed; EVP_DigestFinal_ex adds the SHA-256 padding and
    // length itself.
    if (held != 0) compress(m_aucBuffer, held);
    unsigned int written = 0;
    require(EVP_DigestFinal_ex(m_pContext, reinterpret_cast<unsigned char*>(out), &written));
    // A finalized context takes no more data until it is initialized again.
    Reset();
}

void CSHA::DigestFile(const std::string& path, char* out) {
    // Only a regular file is read: a FIFO there would block the run. The
    // stream opens the very file that was checked, through its descriptor.
    std::ifstream in;
    const int fd = os::openRegularFile(path);
    if (fd >= 0) {
        in.open("/proc/self/fd/" + std::to_string(fd), std::ios::in | std::ios::binary);
        ::close(fd);
    }
    if (!in.is_open()) throw "FileDigest ERROR: in IMessageDigest::DigestFile(): Cannot open File " + path + "!";
    // Drops data added earlier so that the digest covers the file alone. It also clears
    // m_bAddData, which is why an empty file makes FinalDigest throw.
    Reset();
    char ring[kRingSize] = {};
    char chunk[kChunkSize];
    CDoubleBuffering reader(in, ring, kRingSize, kChunkSize);
    int len;
    while ((len = reader.GetData(chunk, -1)) > 0) AddData(chunk, len);
    in.close();
    FinalDigest(out);
}

void CSHA::CalculateSHA256(const std::string& input, bool isFile, char* out) {
    unsigned char digest[32];
    if (isFile) {
        DigestFile(input, reinterpret_cast<char*>(digest));
    } else {
        // Unlike the file branch this does not reset first, so bytes added earlier would be
        // digested ahead of input. An empty input is valid here.
        AddData(input.data(), static_cast<int>(input.size()));
        FinalDigest(reinterpret_cast<char*>(digest));
    }
    out[0] = '\0';
    for (int i = 0; i < 32; i++) {
        out[2 * i] = saucHex[digest[i] >> 4];
        out[2 * i + 1] = saucHex[digest[i] & 0x0F];
    }
    out[64] = '\0';
}

void CSHA::Binary2Hex(const unsigned char* data, int len, char* out) {
    out[0] = '\0';
    // Each call writes a terminator that the next pair overwrites, so out needs 2 * len + 1 bytes.
    for (int i = 0; i < len; i++) Char2Hex(data[i], out + 2 * i);
}

void CSHA::Char2Hex(unsigned char byte, char* out) {
    out[0] = saucHex[byte >> 4];
    out[1] = saucHex[byte & 0x0F];
    out[2] = '\0';
}

namespace {

/// The value of one digit "0"-"9" or "A"-"F"; -1 for any other character.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// "4F" gives 4 * 16 + 15 = 79. Lower-case digits are refused, so the output of Binary2Hex cannot
// in general be read back. A terminator in first place ends the read before the second character.
bool CSHA::Hex2Char(const char* text, unsigned char& byte) {
    int high = hexDigit(text[0]);
    if (high < 0) return false;
    int low = hexDigit(text[1]);
    if (low < 0) return false;
    byte = static_cast<unsigned char>(high * 16 + low);
    return true;
}

bool CSHA::Hex2Binary(const char* text, unsigned char* out, int len) {
    for (int i = 0; i < len; i++) {
        // Bytes decoded before a bad pair stay in out, so its content counts only when true is
        // returned.
        if (!Hex2Char(text + 2 * i, out[i])) return false;
    }
    return true;
}
