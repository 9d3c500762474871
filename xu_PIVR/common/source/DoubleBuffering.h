// Reads a file stream in fixed chunks through a ring of two halves that the
// caller owns: a half is refilled only when a request reaches past the data.
#pragma once

#include <fstream>

class CDoubleBuffering {
public:
    /// Reads the first half of buffer from in; throws a const char* text for
    /// an odd size, a stream that is not open or is bad, or a default chunk
    /// length outside 1 to size / 2.
    CDoubleBuffering(std::ifstream& in, char* buffer, int iSize, int iDataLen);

    /// Copies the next iDataLen bytes of the stream to out (-1: the default
    /// chunk length) and returns how many it copied: fewer for the last
    /// piece, then 0. Throws a const char* text for a length outside 1 to
    /// size / 2.
    int GetData(char* out, int iDataLen);

private:
    /// Copies len bytes of the buffer from position on to out.
    void copyFrom(int position, char* out, int len);
    /// Reads up to a half's bytes into the buffer at offset; the count read.
    int fill(int offset);

    std::ifstream& m_rInFile;
    int m_iSize;
    int m_iHalfSize;
    int m_iDataLen;
    int m_iPosition;
    int m_iEnd;
    bool m_bSecondHalf;
    char* m_pBuffer;
    bool m_bEndOfData;
};
