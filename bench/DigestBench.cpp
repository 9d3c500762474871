// Prints the MD5 or SHA-256 of one file as md5sum and sha256sum print it,
// computed through the digest classes of the flash-store library.
//
//   digest_bench md5|sha256 FILE
#include <cstdio>
#include <cstring>
#include <string>

#include "MD5Wrapper.h"
#include "SHA.h"

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "md5") != 0 && std::strcmp(argv[1], "sha256") != 0)) {
        std::fprintf(stderr, "usage: %s md5|sha256 FILE\n", argv[0]);
        return 2;
    }
    const std::string path = argv[2];
    std::string digest;
    if (std::strcmp(argv[1], "md5") == 0) {
        md5wrapper md5;
        digest = md5.getHashFromFile(path);
        if (digest == "-1") {
            std::fprintf(stderr, "%s: cannot open\n", path.c_str());
            return 1;
        }
    } else {
        try {
            CSHA sha;
            char out[65];
            sha.CalculateSHA256(path, true, out);
            digest = out;
        } catch (const std::string& text) {
            std::fprintf(stderr, "%s\n", text.c_str());
            return 1;
        }
    }
    std::printf("%s  %s\n", digest.c_str(), path.c_str());
    return 0;
}
