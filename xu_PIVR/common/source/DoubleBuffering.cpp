/*
 * Hands out a stream in pieces by reading half a buffer at a time and wrapping round at the
 * buffer's end. The constructor fills the first half; GetData then refills the half that has been
 * used up and moves m_iPosition on. m_iEnd marks where the valid bytes end, and m_bSecondHalf
 * tells which half the next refill overwrites.
 */
#include "DoubleBuffering.h"

#include <cstring>

CDoubleBuffering::CDoubleBuffering(std::ifstream& in, char* buffer, int iSize, int iDataLen)
    : m_rInFile(in),
      m_iSize(iSize),
      m_iHalfSize(iSize / 2),
      m_iDataLen(iDataLen),
      m_iPosition(0),
      m_iEnd(0),
      m_bSecondHalf(false),
      m_pBuffer(buffer),
      m_bEndOfData(false) {
    if (iSize % 2 != 0) throw "CDoubleBuffering: m_iSize should be Even Number!";
    if (!in.is_open() || in.bad()) throw "CDoubleBuffering: Referenced File not Opened or in Bad State!";
    if (iDataLen <= 0 || iDataLen > m_iHalfSize) throw "CDoubleBuffering: Illegal Construction Data!";
    m_iEnd = fill(0);
}

void CDoubleBuffering::copyFrom(int position, char* out, int len) {
    if (len > 0) std::memcpy(out, m_pBuffer + position, static_cast<size_t>(len));
}

int CDoubleBuffering::fill(int offset) {
    m_rInFile.read(m_pBuffer + offset, m_iHalfSize);
    return static_cast<int>(m_rInFile.gcount());
}

int CDoubleBuffering::GetData(char* out, int iDataLen) {
    if (iDataLen == -1) iDataLen = m_iDataLen;
    // One call refills at most one half, so a longer request could run past the data even after
    // the refill.
    if (iDataLen <= 0 || iDataLen > m_iHalfSize) throw "CDoubleBuffering::GetData(): Illegal iDataLen!";
    if (m_bEndOfData) return 0;

    int wanted = m_iPosition + iDataLen;
    if (wanted < m_iEnd) {
        copyFrom(m_iPosition, out, iDataLen);
        m_iPosition = wanted;
        return iDataLen;
    }
    // A read error ends the data like the end of the file: the half it cut
    // short holds fewer valid bytes than the refills below assume.
    if (!m_rInFile.good()) {
        m_bEndOfData = true;
        int left = m_iEnd - m_iPosition;
        copyFrom(m_iPosition, out, left);
        return left;
    }
    if (!m_bSecondHalf) {
        // With size 8, position 3 and a request for 3, wanted is 6: m_iEnd grows from 4 to 8 and
        // the position becomes 6.
        m_iEnd += fill(m_iEnd);
        if (m_iEnd >= wanted) {
            copyFrom(m_iPosition, out, iDataLen);
            m_iPosition = wanted;
            m_bSecondHalf = true;
            return iDataLen;
        }
        m_bEndOfData = true;
        int left = m_iEnd - m_iPosition;
        copyFrom(m_iPosition, out, left);
        return left;
    }
    // The unread bytes lie in the second half here, so the first may be overwritten. With size 8,
    // position 6 and a request for 3, wanted turns from 9 into 1 and tail is 2: two bytes come
    // from the end, one from the start.
    m_iEnd = fill(0);
    wanted %= m_iSize;
    int tail = m_iSize - m_iPosition;
    if (m_iEnd >= wanted) {
        copyFrom(m_iPosition, out, tail);
        copyFrom(0, out + tail, iDataLen - tail);
        m_iPosition = wanted;
        m_bSecondHalf = false;
        return iDataLen;
    }
    m_bEndOfData = true;
    copyFrom(m_iPosition, out, tail);
    copyFrom(0, out + tail, m_iEnd);
    return tail + m_iEnd;
}
