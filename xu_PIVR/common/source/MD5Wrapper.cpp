#include "MD5Wrapper.h"

#include <cstdio>
#include <memory>

#include "MD5.h"
#include "OsServices.h"

namespace {

const size_t kStreamBufferSize = 65536;

}  // namespace

md5wrapper::md5wrapper() : md5(new MD5) {}

md5wrapper::~md5wrapper() {
    delete md5;
}

std::string md5wrapper::hashit(std::string text) {
    MD5_CTX context;
    unsigned char digest[16];
    md5->MD5Init(&context);
    md5->MD5Update(&context, reinterpret_cast<const unsigned char*>(text.data()),
                   static_cast<unsigned int>(text.size()));
    md5->MD5Final(digest, &context);
    return convToString(digest);
}

std::string md5wrapper::getHashFromString(std::string text) {
    return hashit(text);
}

std::string md5wrapper::getHashFromFile(std::string filename) {
    // The stream reads ahead through this buffer rather than its own 4 KiB
    // one: a sixteenth of the system calls, and nothing allocated. It is
    // declared first so that it outlives the stream.
    char streamBuffer[kStreamBufferSize];
    // Only a regular file is read: a FIFO there would block the run.
    std::unique_ptr<FILE, int (*)(FILE*)> file(os::openRegularStream(filename), std::fclose);
    if (!file) return "-1";
    std::setvbuf(file.get(), streamBuffer, _IOFBF, sizeof streamBuffer);
    MD5_CTX context;
    unsigned char buffer[1024];
    unsigned char digest[16];
    md5->MD5Init(&context);
    size_t len;
    while ((len = std::fread(buffer, 1, sizeof buffer, file.get())) != 0) {
        md5->MD5Update(&context, buffer, static_cast<unsigned int>(len));
    }
    md5->MD5Final(digest, &context);
    file.reset();
    return convToString(digest);
}

std::string md5wrapper::convToString(unsigned char* digest) {
    char text[33];
    for (int i = 0; i < 16; i++) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return std::string(text, 32);
}
