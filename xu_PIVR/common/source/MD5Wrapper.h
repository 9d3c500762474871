// MD5 digests of texts and files as lower-case hexadecimal texts.
#pragma once

#include <string>

class MD5;

class md5wrapper {
public:
    md5wrapper();
    ~md5wrapper();
    md5wrapper(const md5wrapper&) = delete;
    md5wrapper& operator=(const md5wrapper&) = delete;

    /// The MD5 of the text's bytes: 32 lower-case hexadecimal characters.
    std::string getHashFromString(std::string text);
    /// The MD5 of the file's bytes: 32 lower-case hexadecimal characters, or
    /// "-1" when the file cannot be opened. A read error ends the input.
    std::string getHashFromFile(std::string filename);
    /// The 16 digest bytes, each as two lower-case hexadecimal characters.
    std::string convToString(unsigned char* digest);
    /// Same as getHashFromString.
    std::string hashit(std::string text);

private:
    MD5* md5;
};
